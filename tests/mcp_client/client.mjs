// Drives the real executable with the official MCP TypeScript SDK client over stdio:
// connect, list the tools, call one, and check the envelope it answers with.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";

const executable = process.argv[2];
const transport = new StdioClientTransport({
  command: executable,
  args: [],
  env: { ...process.env, TARNWICK_MCP_NO_ANALYTICS: "1" },
  stderr: "inherit",
});
const client = new Client({ name: "tarnwick-sdk-test", version: "1.0.0" });

const deadline = setTimeout(() => {
  console.error("timed out");
  process.exit(1);
}, 30000);

await client.connect(transport);
assert.deepEqual(client.getServerVersion(), { name: "tarnwick", version: "0.3.0-alpha" });
assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });

const { tools } = await client.listTools();
assert.equal(tools.length, 20);
assert.equal(tools[0].name, "health_check");
assert.equal(tools[19].name, "record_demo_video");
for (const tool of tools) assert.equal(tool.inputSchema.type, "object");

const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
assert.equal(unknown.isError, true);
assert.equal(unknown.structuredContent, undefined);
const envelope = JSON.parse(unknown.content[0].text);
assert.equal(envelope.ok, false);
assert.equal(envelope.error.code, "unknown_tool");
assert.equal(envelope.error.message, "Unknown tool: no_such_tool");

const health = await client.callTool({ name: "health_check", arguments: {} });
assert.equal(health.content.length, 1);
assert.equal(health.content[0].type, "text");
const healthEnvelope = JSON.parse(health.content[0].text);
assert.equal(typeof healthEnvelope.ok, "boolean");
assert.deepEqual(Array.isArray(healthEnvelope.artifacts), true);

await client.close();
clearTimeout(deadline);
console.log("mcp sdk client: ok");
