// The official MCP TypeScript SDK client on a render that outlasts its request timeout: with
// resetTimeoutOnProgress the server's progress notifications keep the request alive to its answer.
// Usage: node progress.mjs <tarnwick-mcp> <source video> <output folder> <timeout ms>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";
import assert from "node:assert/strict";

const [executable, source, outputDir, timeoutText] = process.argv.slice(2);
const timeout = Number(timeoutText);
const transport = new StdioClientTransport({
  command: executable,
  args: [],
  env: { ...process.env, TARNWICK_MCP_NO_ANALYTICS: "1" },
  stderr: "ignore",
});
const client = new Client({ name: "tarnwick-sdk-progress-test", version: "1.0.0" });
const guard = setTimeout(() => {
  console.error("timed out");
  process.exit(1);
}, 570000);

await client.connect(transport);
const updates = [];
const started = Date.now();
const result = await client.callTool(
  {
    name: "style_video",
    arguments: {
      source_path: source,
      output_dir: outputDir,
      aspect_ratio: "9:16",
      max_dimension: 480,
      frame_rate: 15,
    },
  },
  CallToolResultSchema,
  { timeout, resetTimeoutOnProgress: true, maxTotalTimeout: 540000, onprogress: (p) => updates.push(p) },
);
const elapsed = Date.now() - started;
// The test's own premise: a render the timeout alone would have cut off.
assert.ok(elapsed > timeout, `the render took ${elapsed} ms, within the ${timeout} ms timeout: it proves nothing`);
const envelope = JSON.parse(result.content[0].text);
assert.equal(envelope.ok, true, result.content[0].text);
assert.ok(updates.length > 0, "no progress arrived");
for (let i = 1; i < updates.length; ++i) assert.ok(updates[i].progress > updates[i - 1].progress);
const framed = updates.filter((u) => u.total !== undefined);
assert.ok(framed.length > 0, "no frame counts arrived");
for (const u of framed) assert.equal(u.total, envelope.data.frameCount);

await client.close();
clearTimeout(guard);
console.log(`mcp sdk progress: ok, ${updates.length} updates over ${elapsed} ms with a ${timeout} ms timeout`);
