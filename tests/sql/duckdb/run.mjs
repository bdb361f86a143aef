// Runs SQL scripts with DuckDB's Node library, as the DuckDB command-line client
// would run the same text: `node run.mjs DIR/query.sql...`. Each script runs from
// its own folder on a fresh in-memory database; loading the library once for many
// scripts saves most of the time of a run. A script whose statement fails is
// reported on standard error as "PATH: message", and the status is then 1.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

async function runScript(path) {
  const script = readFileSync(path, 'utf8');
  process.chdir(dirname(path));
  const instance = await DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  try {
    await connection.run(script);
  } finally {
    connection.closeSync();
    instance.closeSync();
  }
}

const paths = process.argv.slice(2).map((path) => resolve(path));
if (paths.length === 0) {
  console.error('usage: node run.mjs SCRIPT.sql...');
  process.exit(2);
}
for (const path of paths) {
  try {
    await runScript(path);
  } catch (error) {
    console.error(`${path}: ${error.message}`);
    process.exitCode = 1;
  }
}
