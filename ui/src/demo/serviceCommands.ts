// The demo's commands that read or change the fake service's state: loaded with it, on first use,
// so the sign-in screen of a plain page never fetches the service.
import { closeDemoLiveView, openDemoLiveView } from './handover';
import { projectCommand } from './projectComputers';
import { publishCommands } from './publishing';

type Args = Record<string, unknown>;
type Command = (args: Args) => unknown;

const COMMANDS: Record<string, Command> = {
  browser_live_open: ({ sid }) => {
    if (typeof sid !== 'string') throw 'no such browser';
    openDemoLiveView(sid);
    return null;
  },
  browser_live_close: ({ sid }) => (closeDemoLiveView(String(sid)), null),
  ...publishCommands,
};

export function serviceCommand(name: string): Command | undefined {
  if (name.startsWith('box_')) return (args) => projectCommand(name, args);
  return COMMANDS[name];
}
