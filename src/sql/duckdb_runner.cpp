// run.mjs, which natjoin-sql writes beside a DuckDB script: it runs query.sql with
// DuckDB's library for Node.js where DuckDB's command-line client is not at hand, as on
// Debian. Tested end to end by tests/sql/run.sh, on the real library.
#include "sql/script.hpp"

namespace natjoin {

std::string duckdb_node_runner() {
    return "// Runs query.sql of this folder with DuckDB's library for Node.js, as DuckDB's\n"
           "// command-line client would (see README.txt). Written by natjoin-sql.\n"
           "//     npm install @duckdb/node-api\n"
           "//     node run.mjs\n"
           "import { readFileSync } from 'node:fs';\n"
           "import { DuckDBInstance } from '@duckdb/node-api';\n"
           "\n"
           "const instance = await DuckDBInstance.create(':memory:');\n"
           "const connection = await instance.connect();\n"
           "try {\n"
           "  await connection.run(readFileSync('query.sql', 'utf8'));\n"
           "} catch (error) {\n"
           "  console.error(`query.sql: ${error.message}`);\n"
           "  process.exitCode = 1;\n"
           "} finally {\n"
           "  connection.closeSync();\n"
           "  instance.closeSync();\n"
           "}\n";
}

}  // namespace natjoin
