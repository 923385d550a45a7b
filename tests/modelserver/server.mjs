// A scripted model server for the agent tests, on 127.0.0.1 only. It speaks Anthropic Messages
// (streamed) for Claude Code, and OpenAI chat completions and responses for Codex and OpenCode.
//
// A script is a list of replies, handed out in order to the agent's own turn requests (those that
// offer tools). Requests without tools (titles, summaries) get a short fixed text and use nothing
// of the script. A reply is an object with any of:
//   text       the assistant's answer
//   reasoning  thinking shown before it
//   tools      [{name, input}] tool calls; the agent runs them and asks again (a text input
//              is a freeform tool's call where the route has them)
//   error      {status, message} an HTTP error answer instead
// Once the script is used up every turn request gets the text "Done.".
//
// Usage: node server.mjs <script.json> [log.jsonl]. The first line on standard output is
// {"port": N}; every request is appended to the log (with its system text and the person's text). The server ends when its standard input
// closes, so a test that dies never leaves it behind.
import http from 'node:http';
import fs from 'node:fs';

const [scriptPath, logPath] = process.argv.slice(2);
const script = JSON.parse(fs.readFileSync(scriptPath, 'utf8'));
let next = 0;
let callCount = 0;

function log(entry) {
  if (logPath) fs.appendFileSync(logPath, JSON.stringify(entry) + '\n');
}

// The system text a request carries (its instructions), whatever the route's shape.
const contentText = (content) => (typeof content === 'string' ? content
  : Array.isArray(content) ? content.map((part) => part.text ?? '').join('\n') : '');

function systemText(body) {
  const text = contentText;
  const pieces = [text(body.system), text(body.instructions)];
  for (const message of body.messages ?? body.input ?? []) {
    if (message.role === 'system' || message.role === 'developer') pieces.push(text(message.content));
  }
  return pieces.filter(Boolean).join('\n');
}

// The text of the person's messages a request carries, the conversation so far included.
function userText(body) {
  return (body.messages ?? body.input ?? []).filter((message) => message.role === 'user')
    .map((message) => contentText(message.content)).filter(Boolean).join('\n');
}

function takeReply(offersTools) {
  if (!offersTools) return { text: 'Test session', side: true };
  if (next < script.length) return script[next++];
  return { text: 'Done.' };
}

function callId(prefix) {
  callCount += 1;
  return `${prefix}${String(callCount).padStart(4, '0')}`;
}

function sse(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
  return (event, data) => {
    if (event) res.write(`event: ${event}\n`);
    res.write(`data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
  };
}

function sendError(res, error, shape) {
  const status = error.status ?? 500;
  const body =
    shape === 'anthropic'
      ? { type: 'error', error: { type: 'api_error', message: error.message } }
      : { error: { message: error.message, type: 'server_error', code: null } };
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

// Anthropic Messages, streamed.
function anthropic(req, res, body) {
  const reply = takeReply(Array.isArray(body.tools) && body.tools.length > 0);
  if (reply.error) return sendError(res, reply.error, 'anthropic');
  const usage = { input_tokens: 120, output_tokens: 30, cache_read_input_tokens: 0, cache_creation_input_tokens: 0 };
  if (!body.stream) {
    const content = [{ type: 'text', text: reply.text ?? '' }];
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ id: callId('msg_'), type: 'message', role: 'assistant', model: body.model, content,
      stop_reason: 'end_turn', stop_sequence: null, usage }));
  }
  const send = sse(res);
  const id = callId('msg_test');
  send('message_start', { type: 'message_start', message: { id, type: 'message', role: 'assistant', model: body.model,
    content: [], stop_reason: null, stop_sequence: null, usage: { ...usage, output_tokens: 1 } } });
  let index = 0;
  if (reply.reasoning) {
    send('content_block_start', { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '', signature: '' } });
    send('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking: reply.reasoning } });
    send('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'signature_delta', signature: 'test-signature' } });
    send('content_block_stop', { type: 'content_block_stop', index });
    index += 1;
  }
  if (reply.text) {
    send('content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
    // Two pieces, so the stream shows more than one delta.
    const half = Math.ceil(reply.text.length / 2);
    for (const piece of [reply.text.slice(0, half), reply.text.slice(half)]) {
      if (piece) send('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: piece } });
    }
    send('content_block_stop', { type: 'content_block_stop', index });
    index += 1;
  }
  for (const tool of reply.tools ?? []) {
    send('content_block_start', { type: 'content_block_start', index,
      content_block: { type: 'tool_use', id: callId('toolu_test'), name: tool.name, input: {} } });
    send('content_block_delta', { type: 'content_block_delta', index,
      delta: { type: 'input_json_delta', partial_json: JSON.stringify(tool.input ?? {}) } });
    send('content_block_stop', { type: 'content_block_stop', index });
    index += 1;
  }
  send('message_delta', { type: 'message_delta', delta: { stop_reason: reply.tools?.length ? 'tool_use' : 'end_turn',
    stop_sequence: null }, usage: { output_tokens: usage.output_tokens } });
  send('message_stop', { type: 'message_stop' });
  res.end();
}

// OpenAI chat completions, streamed when asked.
function chat(req, res, body) {
  const reply = takeReply(Array.isArray(body.tools) && body.tools.length > 0);
  if (reply.error) return sendError(res, reply.error, 'openai');
  const id = callId('chatcmpl-test');
  const created = 1767225600;
  const toolCalls = (reply.tools ?? []).map((tool, index) => ({
    index, id: callId('call_test'), type: 'function',
    function: { name: tool.name, arguments: JSON.stringify(tool.input ?? {}) },
  }));
  const usage = { prompt_tokens: 120, completion_tokens: 30, total_tokens: 150 };
  const finish = toolCalls.length ? 'tool_calls' : 'stop';
  if (!body.stream) {
    const message = { role: 'assistant', content: reply.text ?? null };
    if (toolCalls.length) message.tool_calls = toolCalls.map(({ index, ...call }) => call);
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ id, object: 'chat.completion', created, model: body.model,
      choices: [{ index: 0, message, finish_reason: finish }], usage }));
  }
  const send = sse(res);
  const chunk = (delta, finish_reason = null, extra = {}) =>
    send(null, { id, object: 'chat.completion.chunk', created, model: body.model,
      choices: [{ index: 0, delta, finish_reason }], ...extra });
  chunk({ role: 'assistant', content: '' });
  if (reply.reasoning) chunk({ reasoning_content: reply.reasoning });
  if (reply.text) chunk({ content: reply.text });
  if (toolCalls.length) chunk({ tool_calls: toolCalls });
  chunk({}, finish);
  send(null, { id, object: 'chat.completion.chunk', created, model: body.model, choices: [], usage });
  send(null, '[DONE]');
  res.end();
}

// OpenAI responses, streamed.
function responses(req, res, body) {
  const reply = takeReply(Array.isArray(body.tools) && body.tools.length > 0);
  if (reply.error) return sendError(res, reply.error, 'openai');
  const send = sse(res);
  const id = callId('resp_test');
  const base = { id, object: 'response', created_at: 1767225600, model: body.model, status: 'in_progress', output: [] };
  let sequence = 0;
  const emit = (type, fields) => send(type, { type, sequence_number: sequence++, ...fields });
  emit('response.created', { response: base });
  const output = [];
  const addItem = (item, deltas) => {
    const output_index = output.length;
    emit('response.output_item.added', { output_index, item: { ...item, status: 'in_progress' } });
    for (const delta of deltas ?? []) emit(delta.type, { output_index, item_id: item.id, ...delta.fields });
    emit('response.output_item.done', { output_index, item });
    output.push(item);
  };
  if (reply.reasoning) {
    addItem({ type: 'reasoning', id: callId('rs_test'), summary: [{ type: 'summary_text', text: reply.reasoning }] });
  }
  if (reply.text) {
    const itemId = callId('msg_test');
    addItem({ type: 'message', id: itemId, role: 'assistant', status: 'completed',
      content: [{ type: 'output_text', text: reply.text, annotations: [] }] },
      [{ type: 'response.output_text.delta', fields: { content_index: 0, delta: reply.text } },
       { type: 'response.output_text.done', fields: { content_index: 0, text: reply.text } }]);
  }
  for (const tool of reply.tools ?? []) {
    // A text input is a call of a freeform tool (Codex's apply_patch); an object, of a function.
    if (typeof tool.input === 'string') {
      addItem({ type: 'custom_tool_call', id: callId('ctc_test'), call_id: callId('call_test'), name: tool.name,
        input: tool.input, status: 'completed' });
    } else {
      addItem({ type: 'function_call', id: callId('fc_test'), call_id: callId('call_test'), name: tool.name,
        arguments: JSON.stringify(tool.input ?? {}), status: 'completed' });
    }
  }
  const usage = { input_tokens: 120, input_tokens_details: { cached_tokens: 0 }, output_tokens: 30,
    output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 150 };
  emit('response.completed', { response: { ...base, status: 'completed', output, usage } });
  res.end();
}

function models(res) {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ object: 'list', data: [{ id: 'test-model', object: 'model', created: 0, owned_by: 'test' }] }));
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = {};
    try { body = raw ? JSON.parse(raw) : {}; } catch { body = { unparsed: raw.slice(0, 2000) }; }
    const path = req.url.split('?')[0];
    const toolNames = Array.isArray(body.tools) ? body.tools.map((t) => t.name ?? t.function?.name ?? t.type) : [];
    log({ method: req.method, path, tools: toolNames, model: body.model,
      stream: body.stream ?? false, scriptIndex: next, system: systemText(body),
      user: userText(body) });
    if (req.method === 'POST' && path.endsWith('/messages')) return anthropic(req, res, body);
    if (req.method === 'POST' && path.endsWith('/chat/completions')) return chat(req, res, body);
    if (req.method === 'POST' && path.endsWith('/responses')) return responses(req, res, body);
    if (req.method === 'GET' && path.endsWith('/models')) return models(res);
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ error: { message: `no route ${req.method} ${path}` } }));
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
