#!/usr/bin/env node
// Reference URL parser for the differential test: reads JSON lines {"input", "base"} from the
// file named first and writes, to the file named second, one JSON line per case with the
// URL API's components, or {"failure": true}. The first output line names the package version.
"use strict";

const fs = require("fs");
const path = require("path");
const { URL } = require("whatwg-url");

const [inputPath, outputPath] = process.argv.slice(2);
if (!inputPath || !outputPath) {
  process.stderr.write("usage: url_oracle.js CASES.jsonl RESULTS.jsonl\n");
  process.exit(2);
}

const version = JSON.parse(
  fs.readFileSync(path.join(path.dirname(require.resolve("whatwg-url")), "package.json"), "utf8")
).version;

const out = [JSON.stringify({ oracle: "whatwg-url", version })];
for (const line of fs.readFileSync(inputPath, "utf8").split("\n")) {
  if (line === "") continue;
  const { input, base } = JSON.parse(line);
  let result;
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    result = {
      href: url.href,
      protocol: url.protocol,
      username: url.username,
      password: url.password,
      host: url.host,
      hostname: url.hostname,
      port: url.port,
      pathname: url.pathname,
      search: url.search,
      hash: url.hash,
      origin: url.origin,
    };
  } catch (e) {
    if (!(e instanceof TypeError)) throw e;
    result = { failure: true };
  }
  out.push(JSON.stringify(result));
}
fs.writeFileSync(outputPath, out.join("\n") + "\n");
