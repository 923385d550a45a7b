// Every route family of the demo service, in one table per side of the proxy.
import { accountRoutes } from './account';
import { accountsAndChannelsRoutes } from './accountsChannels';
import { approvalRoutes } from './approvals';
import { assistantPortalRoutes, assistantSettingsRoutes } from './assistantSettings';
import { codeProjectRoutes } from './codeProjects';
import { conversationRoutes } from './conversations';
import { deviceRoutes } from './devices';
import { documentRoutes } from './documents';
import { fileRoutes } from './files';
import { goalRoutes } from './goals';
import { handoverPortalRoutes, handoverProxyRoutes } from './handover';
import { hostedAppRoutes } from './hostedApps';
import { ideaRoutes } from './ideas';
import type { Route } from './kit';
import { knowledgeRoutes } from './knowledge';
import { organisationRoutes } from './organisation';
import { livePageRoutes } from './pages';
import { taskRoutes } from './tasks';
import { todayRoutes } from './today';
import { todoRoutes } from './todos';
import { workRoutes } from './work';
import { workProjectRoutes } from './workProjects';

/** Routes under the portal prefix, outside the assistant's proxy. */
export const PORTAL_FAMILIES: Route[] = [
  ...accountRoutes, ...organisationRoutes, ...deviceRoutes, ...assistantPortalRoutes, ...hostedAppRoutes,
  ...codeProjectRoutes, ...handoverPortalRoutes,
];

/** Routes under /agents/{assistant}/proxy/. */
export const AGENT_FAMILIES: Route[] = [
  ...conversationRoutes, ...approvalRoutes, ...todayRoutes, ...workRoutes, ...todoRoutes, ...goalRoutes, ...ideaRoutes,
  ...taskRoutes, ...assistantSettingsRoutes, ...accountsAndChannelsRoutes, ...knowledgeRoutes, ...fileRoutes,
  ...documentRoutes, ...livePageRoutes, ...workProjectRoutes, ...handoverProxyRoutes,
];
