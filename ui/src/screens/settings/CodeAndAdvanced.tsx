import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { Button } from '../../controls/Button';
import { Switch } from '../../controls/choices';
import { useToast } from '../../controls/toasts';
import { useSession } from '../../session/session';
import { useUpdateCheck, useUpdateInstall } from '../../session/UpdateButton';
import { Group, Row } from './parts';
import { unsavedPaths, unsavedSentence } from '../../shared/unsavedEdits';

const OPEN_FAILED = 'Couldn’t open the browser. Open your Vorn there instead.';

/** Opens a page of the person's Vorn in the browser; the demo only says what would happen. */
export function useOpenVornPage() {
  const { demo } = useSession();
  const toast = useToast();
  return async (path: string, demoText: string) => {
    if (demo) return toast(demoText, 'info');
    try {
      await invokeCommand('open_vorn_page', { path });
    } catch {
      toast(OPEN_FAILED, 'err');
    }
  };
}

function OllamaKey() {
  const { info, refresh } = useSession();
  const toast = useToast();
  const [replacing, setReplacing] = useState(false);
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const run = async (command: string, args: Record<string, unknown>, done: string) => {
    setBusy(true);
    try {
      await invokeCommand(command, args);
      setKey('');
      setReplacing(false);
      await refresh();
      toast(done, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  const stored = Boolean(info?.ollama_key) && !replacing;
  return (
    <Row
      title="Ollama key"
      text="Lets Code run the engine “Ollama (your key)” with Ollama Cloud models. Make a key at ollama.com under Settings → Keys. It is kept in this computer’s keychain; the coding tool never sees it."
      below={
        !stored && (
          <form className="settings-inline-form" onSubmit={(e) => (e.preventDefault(), void run('ollama_key_set', { key: key.trim() }, 'Ollama key saved in the keychain'))}>
            <input className="field mono" type="password" aria-label="Ollama API key" placeholder="Paste your Ollama API key" autoComplete="off" spellCheck={false} value={key} onChange={(e) => setKey(e.target.value)} />
            <Button kind="primary" type="submit" busy={busy} disabled={!key.trim()}>Save</Button>
            {replacing && <Button kind="ghost" onClick={() => (setReplacing(false), setKey(''))}>Cancel</Button>}
          </form>
        )
      }
    >
      {stored && (
        <>
          <span className="pill pill-ok">Saved</span>
          <Button size="small" onClick={() => setReplacing(true)}>Replace</Button>
          <Button size="small" kind="ghost" busy={busy} onClick={() => void run('ollama_key_clear', {}, 'Ollama key removed')}>Remove</Button>
        </>
      )}
    </Row>
  );
}

function useOption() {
  const { refresh } = useSession();
  const toast = useToast();
  return useMutation({
    mutationFn: (options: Record<string, unknown>) => invokeCommand('settings_set_options', options),
    onSettled: () => refresh(),
    onError: (e) => toast(userMessage(e), 'err'),
  });
}

export function CodeGroup() {
  const { info } = useSession();
  const option = useOption();
  return (
    <Group id="code" title="Code" lead="Coding on this computer, with the tools you already use.">
      <Row
        title="Start new projects with Next.js for Vorn hosting"
        text="A new project is a Next.js site that builds to a static out/ folder Publish can host. It installs, builds and checks the build before it finishes. A folder with a project in it keeps its own stack."
      >
        <Switch label="Start new projects with Next.js for Vorn hosting" checked={info?.starter !== false} disabled={option.isPending} onChange={(on) => option.mutate({ starter: on })} />
      </Row>
      <OllamaKey />
      <Row title="Let Claude Code use my own MCP servers" text="Off: a coding session only gets the folder, not your mail or calendar tools.">
        <Switch label="Let Claude Code use my own MCP servers" checked={Boolean(info?.use_mcp)} disabled={option.isPending} onChange={(on) => option.mutate({ useMcp: on })} />
      </Row>
    </Group>
  );
}

function Updates() {
  const { info } = useSession();
  const check = useUpdateCheck();
  const install = useUpdateInstall();
  const title = `Vorn Desktop ${info?.version ?? ''}`;
  if (!info?.updater) return <Row title={title} text="This build doesn’t update itself." />;
  const version = check.data?.version ?? '';
  if (check.data?.available || install.isPending) {
    return (
      <Row title={title} text={install.isPending ? `Downloading ${version}… Vorn restarts when it’s installed.` : `${version} is ready`}>
        <Button kind="primary" size="small" disabled={install.isPending} onClick={() => install.mutate()}>
          {install.isPending ? 'Updating…' : 'Update and restart'}
        </Button>
      </Row>
    );
  }
  if (check.isFetching) return <Row title={title} text="Checking for updates…" />;
  if (check.isError) return <Row title={title} text="Couldn’t check for updates."><Button size="small" onClick={() => void check.refetch()}>Check now</Button></Row>;
  return (
    <Row title={title} text="Up to date">
      <Button size="small" disabled={check.isFetching} onClick={() => void check.refetch()}>Check now</Button>
    </Row>
  );
}

function ServerAddress() {
  const { info, signOut } = useSession();
  const toast = useToast();
  const [address, setAddress] = useState(info?.custom_server ? info.server : '');
  const [busy, setBusy] = useState(false);
  const use = async (e: React.FormEvent) => {
    e.preventDefault();
    const unsaved = unsavedPaths();
    if (unsaved.length && !window.confirm(`${unsavedSentence(unsaved)} Changing the address signs you out and discards them.`)) return;
    setBusy(true);
    const next = address.trim();
    try {
      await invokeCommand('auth_sign_out').catch(() => undefined);
      await invokeCommand('settings_set_server', { address: next || null });
      // A fresh page for the new address: its sign-in screen follows.
      await signOut();
    } catch (failure) {
      toast(userMessage(failure), 'err');
      setBusy(false);
    }
  };
  return (
    <Row
      title={<label htmlFor="settings-server">Vorn address (leave empty for Vorn)</label>}
      text="For development: another Vorn (plain http only for this computer). Changing it signs you out here."
      below={
        <form className="settings-inline-form" onSubmit={use}>
          <input
            id="settings-server"
            className="field"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            placeholder={(info?.default_server ?? '').replace(/^https:\/\//, '')}
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
          <Button type="submit" busy={busy}>Use</Button>
        </form>
      }
    />
  );
}

export function AdvancedGroup() {
  const openPage = useOpenVornPage();
  return (
    <Group id="advanced" title="Advanced">
      <Row title="Privacy" text="How Vorn handles what you and your assistant keep.">
        <Button size="small" onClick={() => void openPage('/privacy/', 'In the app this opens the page in your browser.')}>Open</Button>
      </Row>
      <Updates />
      <ServerAddress />
    </Group>
  );
}
