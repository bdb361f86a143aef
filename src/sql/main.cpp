// natjoin-sql [--engine NAME] INPUT DIR: writes the tables of INPUT's query as CSV
// files and a script that an SQL engine runs to natjoin's result.
#include <iostream>

#include "sql/command.hpp"

int main(int argc, char* argv[]) { return natjoin::run_sql_command(argc, argv, std::cout); }
