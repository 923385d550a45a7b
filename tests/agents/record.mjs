// Re-records the agents' output fixtures by running every scenario for real against the
// scripted model server. Run by hand after changing a scenario or an agent's version:
//   node tests/agents/record.mjs <run folder under the build tree> [scenario name ...]
// Each fixture is the agent's standard output with the run folder written as /home/user/work,
// so fixtures and their golden files do not depend on where they were recorded. Claude Code's
// stored transcript of the first Claude scenario also becomes the import fixture, without the
// lines that only carry Claude Code's own system prompt and request records.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadScenario, runTurn } from './turn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, '..', 'fixtures', 'workspace');
const stableRun = '/home/user/work';

const [runRoot, ...only] = process.argv.slice(2);
if (!runRoot) {
  console.error('usage: node record.mjs <run folder> [scenario ...]');
  process.exit(2);
}

const scenarioFiles = fs.readdirSync(path.join(here, 'scenarios')).filter((f) => f.endsWith('.json')).sort();
for (const file of scenarioFiles) {
  const name = file.replace(/\.json$/, '');
  if (only.length && !only.includes(name)) continue;
  const agent = name.split('-')[0];
  const run = path.resolve(runRoot, name);
  fs.rmSync(run, { recursive: true, force: true });
  const { prompt, script } = loadScenario(path.join(here, 'scenarios', file), run);
  const lines = [];
  const code = await runTurn({ agent, prompt, script, run, onLine: (line) => lines.push(line) });
  const stable = (text) => text.replaceAll(run, stableRun);
  fs.mkdirSync(path.join(fixtures, agent), { recursive: true });
  const out = path.join(fixtures, agent, `${name}.jsonl`);
  fs.writeFileSync(out, lines.map(stable).join('\n') + '\n');
  console.log(`${name}: exit ${code}, ${lines.length} lines -> ${path.relative(process.cwd(), out)}`);

  if (name === 'claude-work') saveTranscript(run, stable);
}

function saveTranscript(run, stable) {
  const projects = path.join(run, 'home', '.claude', 'projects');
  const encoded = (p) => p.replace(/[^A-Za-z0-9]/g, '-');
  const folder = path.join(projects, encoded(path.join(run, 'project')));
  const [file] = fs.readdirSync(folder).filter((f) => f.endsWith('.jsonl'));
  const bulky = new Set(['api-request', 'api-request-shape', 'api-request-blob', 'api-request-route']);
  const kept = fs.readFileSync(path.join(folder, file), 'utf8').split('\n').filter((line) => {
    if (!line.trim()) return false;
    const record = JSON.parse(line);
    return !bulky.has(record.type) && record.attachment?.type !== 'prompt_snapshot';
  });
  const target = path.join(fixtures, 'claude-home', '.claude', 'projects', encoded(path.join(stableRun, 'project')));
  fs.mkdirSync(target, { recursive: true });
  fs.writeFileSync(path.join(target, file), kept.map(stable).join('\n') + '\n');
  console.log(`transcript: ${kept.length} lines -> ${file}`);
}
