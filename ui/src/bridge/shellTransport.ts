import type { Transport } from './transport';

/** The desktop shell's channel, when the window carries it. */
export function shellTransport(): Transport | null {
  const native = typeof window === 'undefined' ? undefined : window.__VORN_NATIVE__;
  if (!native) return null;
  return {
    async invoke(name, args) {
      const result = await native.invoke(name, args);
      if (result.ok) return result.value;
      throw result.error;
    },
    listen: async (event, handler) => native.listen(event, handler),
  };
}
