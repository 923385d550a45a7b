import { useEffect, useState } from 'react';
import { fetchBlob, proxyPath } from '../bridge/portal';

/**
 * A picture of the assistant's files as an object address, released when the view goes away.
 * `path` is under the assistant's proxy (for example files/download?path=…); null asks for nothing.
 */
export function useFilePicture(agentId: string, path: string | null): { address: string | null; broken: boolean } {
  const [address, setAddress] = useState<string | null>(null);
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    if (path === null) return;
    let made: string | null = null;
    let gone = false;
    fetchBlob(proxyPath(agentId, path))
      .then((url) => (gone ? URL.revokeObjectURL(url) : setAddress((made = url))))
      .catch(() => !gone && setBroken(true));
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [agentId, path]);
  return { address, broken };
}

export const downloadPath = (path: string) => `files/download?path=${encodeURIComponent(path)}`;
