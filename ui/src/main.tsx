import '@fontsource-variable/albert-sans';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-ext-400.css';
import '@fontsource/jetbrains-mono/cyrillic-400.css';
import '@fontsource/jetbrains-mono/greek-400.css';
import '@fontsource/jetbrains-mono/vietnamese-400.css';
import './theme/theme.css';
import { createRoot } from 'react-dom/client';
import { setPageFrameLive } from './bridge/pageFrame';
import { hasNativeBridge, invokeQuietly } from './bridge/channel';
import { installWindowAttention } from './bridge/attention';
import { installPollClock } from './bridge/pollClock';
import { installCaretRest } from './bridge/caretRest';
import { installPageErrorRecorder } from './bridge/diagnostics';
import { shellTransport } from './bridge/shellTransport';
import { installTransports } from './bridge/transport';
import { installOutsideLinks } from './shell/outsideLinks';
import { installNoPageScroll } from './shell/pageScroll';
import { Root } from './shell/Root';

// The shell's channel when the window carries one; the demo backend, loaded only when first needed.
installTransports({ native: shellTransport, demo: () => import('./demo/transport').then((m) => m.demoTransport) });
installPageErrorRecorder();
installWindowAttention();
installPollClock();
installCaretRest(window.__VORN_NATIVE__?.caretBlinkTimeoutMs);
installOutsideLinks();
installNoPageScroll();
if (hasNativeBridge()) {
  void setPageFrameLive(false);
  // A fresh page has asked about no unsaved edits yet: the shell says once it holds some.
  invokeQuietly('set_unsaved_edits', { unsaved: false });
}
createRoot(document.getElementById('root')!).render(<Root />);
