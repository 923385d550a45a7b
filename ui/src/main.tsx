import '@fontsource-variable/albert-sans';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-ext-400.css';
import '@fontsource/jetbrains-mono/cyrillic-400.css';
import '@fontsource/jetbrains-mono/greek-400.css';
import '@fontsource/jetbrains-mono/vietnamese-400.css';
import './theme/theme.css';
import { createRoot } from 'react-dom/client';
import { setPageFrameLive } from './bridge/pageFrame';
import { hasNativeBridge } from './bridge/channel';
import { installPageErrorRecorder } from './bridge/diagnostics';
import { installOutsideLinks } from './shell/outsideLinks';
import { Root } from './shell/Root';

installPageErrorRecorder();
installOutsideLinks();
if (hasNativeBridge()) void setPageFrameLive(false);
createRoot(document.getElementById('root')!).render(<Root />);
