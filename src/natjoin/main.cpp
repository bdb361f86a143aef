// natjoin INPUT OUTPUT: echoes the tables of INPUT to OUTPUT in sorted-column form,
// then writes the natural join that the query line names.
#include <iostream>

#include "core/row_hash.hpp"
#include "natjoin/command.hpp"
#include "system/random_key.hpp"

int main(int argc, char* argv[]) {
    natjoin::fix_join_hash_key(natjoin::random_key());
    return natjoin::run_command(argc, argv, std::cout);
}
