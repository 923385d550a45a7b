import { useEffect, useState } from 'react';
import { isDemoMode } from '../bridge/demoMode';
import { fetchBlob } from '../bridge/portal';
import { initials } from '../format/words';

export type AvatarLook = { style?: string; color?: string; shape?: string; v?: number };

// Background and ink of each colour the service names.
export const COLOURS: Record<string, [string, string]> = {
  sage: ['#dfe7d8', '#3d5a34'],
  ink: ['#d9dde6', '#26304a'],
  ocean: ['#d6e5ee', '#1f4e68'],
  plum: ['#ead9e4', '#5e2a4d'],
  amber: ['#f3e2c4', '#7a4c0e'],
  rose: ['#f3d9d9', '#7d2a33'],
  slate: ['#dde2e4', '#3a464d'],
  moss: ['#dde3cc', '#4a5a22'],
};
const RADIUS: Record<string, number> = { square: 0.18, rounded: 0.32, circle: 0.5 };

type Props = { agentId: string; name: string; look?: AvatarLook; size?: number };

export function Avatar({ agentId, name, look = {}, size = 32 }: Props) {
  const [picture, setPicture] = useState<string | null>(null);
  const wantsPicture = look.style === 'image' && !isDemoMode();
  useEffect(() => {
    if (!wantsPicture) return;
    let address: string | null = null;
    let gone = false;
    fetchBlob(`/agents/${encodeURIComponent(agentId)}/avatar?v=${look.v ?? 0}`)
      .then((url) => (gone ? URL.revokeObjectURL(url) : setPicture((address = url))))
      .catch(() => undefined);
    return () => {
      gone = true;
      if (address) URL.revokeObjectURL(address);
    };
  }, [agentId, look.v, wantsPicture]);
  const [bg, ink] = COLOURS[look.color ?? 'sage'] ?? COLOURS.sage;
  const style = { width: size, height: size, borderRadius: size * (RADIUS[look.shape ?? 'rounded'] ?? RADIUS.rounded), background: bg, color: ink, fontSize: size * 0.4 };
  return (
    <span className="avatar" style={style} aria-hidden>
      {picture ? <img src={picture} alt="" /> : initials(name)}
    </span>
  );
}
