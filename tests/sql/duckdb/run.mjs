// Runs an SQL script with DuckDB's Node library, as the DuckDB command-line client
// would run the same text: `node run.mjs query.sql`, from the folder the script is
// written for. An error in any statement ends the run with status 1.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

if (process.argv.length !== 3) {
  console.error('usage: node run.mjs SCRIPT.sql');
  process.exit(2);
}
const script = readFileSync(process.argv[2], 'utf8');
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
try {
  await connection.run(script);
} catch (error) {
  console.error(`duckdb: ${error.message}`);
  process.exitCode = 1;
} finally {
  connection.closeSync();
  instance.closeSync();
}
