// natjoin INPUT OUTPUT: echoes the tables of INPUT to OUTPUT in sorted-column form,
// then writes the natural join that the query line names.
#include <iostream>

#include "natjoin/command.hpp"

int main(int argc, char* argv[]) { return natjoin::run_command(argc, argv, std::cout); }
