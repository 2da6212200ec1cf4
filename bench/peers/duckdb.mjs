// Runs SQL on DuckDB for the benchmarks (bench/peers.py): loads the CSV
// files named on the command line, then times each query, read as lines
// "NAME<TAB>SQL" from standard input, as CREATE TABLE r AS <query>, so that
// the result is built. Prints one line per query: NAME MILLISECONDS ROWS,
// after one per table loaded: load:TABLE MILLISECONDS ROWS.
//
// Last, on standard error: peak MEGABYTES, the most memory the process held
// at once (the kernel's high-water mark of this program alone).
//
// Usage: node duckdb.mjs THREADS TABLE=FILE.csv ... < queries

import { DuckDBInstance } from "@duckdb/node-api";
import { readFileSync } from "node:fs";

const [threads, ...tables] = process.argv.slice(2);
const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
if (threads !== "all") await connection.run(`SET threads = ${Number(threads)}`);
for (const spec of tables) {
  const [name, file, columns] = spec.split("=");
  const types = Object.fromEntries(columns.split(",").map((c) => c.split(":")));
  const start = performance.now();
  await connection.run(
    `CREATE TABLE ${name} AS SELECT * FROM read_csv('${file}', header = true, ` +
      `columns = ${JSON.stringify(types).replaceAll('"', "'")})`);
  const ms = performance.now() - start;
  const count = await connection.runAndReadAll(`SELECT count(*) FROM ${name}`);
  console.log(`load:${name} ${ms.toFixed(3)} ${count.getRows()[0][0]}`);
}
for (const line of readFileSync(0, "utf8").split("\n")) {
  if (!line) continue;
  const [name, sql] = line.split("\t");
  const start = performance.now();
  await connection.run(`CREATE TABLE r AS ${sql}`);
  const ms = performance.now() - start;
  const count = await connection.runAndReadAll("SELECT count(*) FROM r");
  console.log(`${name} ${ms.toFixed(3)} ${count.getRows()[0][0]}`);
  await connection.run("DROP TABLE r");
}
const peak = readFileSync("/proc/self/status", "utf8").match(/VmHWM:\s+(\d+)/);
console.error(`peak ${(Number(peak[1]) / 1024).toFixed(1)}`);
