// Asks DuckDB the differential corpus's questions (tests/algebra/duckdb.py):
// reads {"seeds": [{"tables": [SQL...], "queries": [SQL...]}]} on standard
// input, each seed in a database of its own, and prints
// {"results": [[[header...], [cell...]...] or {"error": text}...]}, NULL
// cells as null and every other cell as its text.
import { DuckDBInstance } from "@duckdb/node-api";
import { readFileSync } from "node:fs";

const input = JSON.parse(readFileSync(0, "utf8"));
const results = [];
for (const seed of input.seeds) {
  // One thread: the test asks what the SQL means, and once DuckDB gave no
  // rows for a query whose answer is one row, which 200 runs of the test
  // never showed again.
  const instance = await DuckDBInstance.create(":memory:", { threads: "1" });
  const connection = await instance.connect();
  for (const sql of seed.tables) await connection.run(sql);
  for (const sql of seed.queries) {
    try {
      const reader = await connection.runAndReadAll(sql);
      const rows = [reader.columnNames()];
      for (const row of reader.getRows()) {
        rows.push(row.map((v) => (v === null ? null : String(v))));
      }
      results.push(rows);
    } catch (e) {
      results.push({ error: String(e.message ?? e) });
    }
  }
  connection.closeSync?.();
}
console.log(JSON.stringify({ results }));
