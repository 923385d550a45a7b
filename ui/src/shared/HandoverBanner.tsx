import { Lock, TriangleAlert } from 'lucide-react';
import { Avatar } from '../controls/Avatar';
import { Button } from '../controls/Button';
import { useSession } from '../session/session';
import { useTicking } from '../controls/useTicking';
import { addressOf, isOnThisComputer, remainingTime, type Handover } from './handoverRules';
import { useHandovers } from './useHandovers';
import './browser.css';

export function AddressMark({ handover }: { handover: Handover }) {
  const address = addressOf(handover);
  return (
    <span className={`handover-host ${address.secure ? '' : 'insecure'}`} title={address.host}>
      {address.secure ? <Lock size={12} aria-label="Secure" /> : <TriangleAlert size={12} aria-label="Not secure" />}
      <span className="handover-host-name">{address.host}</span>
      {!address.secure && <span className="handover-insecure">Not secure</span>}
    </span>
  );
}

/** "<assistant> needs you": one card per waiting hand-over, leading to the browser place. */
export function HandoverBanner({ full = false, className = '' }: { full?: boolean; className?: string }) {
  const { agent, go } = useSession();
  const list = useHandovers(agent?.id ?? null).data ?? [];
  useTicking(list.length > 0 ? 0 : null, 30_000);
  if (!agent || list.length === 0) return null;
  return (
    <section className={`handover-banner ${className}`} aria-label={`${agent.name} needs you`}>
      {list.map((h) => {
        const mac = isOnThisComputer(h);
        const left = remainingTime(h.until);
        return (
          <article key={h.id} className="handover-card">
            <Avatar agentId={agent.id} name={agent.name} look={agent.avatar} size={30} />
            <div className="handover-card-text">
              <strong>{mac ? 'Waiting for you in Chromium on this computer' : `${agent.name} needs you in the browser`}</strong>
              <span className="handover-card-line">
                <AddressMark handover={h} />
                {left && <span className="muted small handover-left">closes in {left}</span>}
              </span>
              {full && h.reason && <span className="muted small">{agent.name} says: “{h.reason}”</span>}
            </div>
            <Button size="small" kind="primary" onClick={() => go('browser', h.id)}>{mac ? 'See what to do' : 'Open the browser'}</Button>
          </article>
        );
      })}
    </section>
  );
}
