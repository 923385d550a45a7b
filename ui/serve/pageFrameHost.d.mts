export const PAGE_FRAME_HOST: string;
export function isPageFrameHost(host: string | undefined): boolean;
export function pageFrameResponse(method: string | undefined, path: string, interfaceOrigin: string): {
  status: number; headers: Record<string, string>; body: string;
};
