// The setup views of Telegram, text messages, email briefs, Slack and iMessage.
import { useState } from 'react';
import { Button } from '../../controls/Button';
import { useSession } from '../../session/session';
import { ChannelForm, CodeLine, QrPlate, Waiting, useChannelActions, useCopy, type PaneProps } from './phoneParts';

/** The Twilio webhook of this assistant, on the service's own address. */
export function useTwilioWebhook(agentId: string) {
  const { info } = useSession();
  return `${(info?.server ?? '').replace(/\/+$/, '')}/hooks/${agentId}/twilio`;
}

export function CopyField({ value, label }: { value: string; label: string }) {
  const copy = useCopy();
  return (
    <span className="copy-field">
      <input className="field mono" readOnly value={value} aria-label={label} onFocus={(e) => e.target.select()} />
      <Button size="small" onClick={() => void copy(value, 'Copied')}>Copy</Button>
    </span>
  );
}

export function TelegramPane({ agent, channel, code }: PaneProps) {
  const copy = useCopy();
  const [replacing, setReplacing] = useState(false);
  const link = typeof channel.link === 'string' ? channel.link : '';
  const ready = channel.configured && /^https:\/\//.test(link) && !channel.last_error && !replacing;
  if (ready) {
    const bot = channel.bot ? `@${channel.bot}` : null;
    return (
      <div className="phone-split">
        <div className="phone-block">
          <h3>Open the bot and tap Start</h3>
          <p>The link carries your code, so one tap pairs you. {bot && `The bot is ${bot}.`}</p>
          <div className="row-actions wrap">
            <a className="btn btn-primary btn-normal" href={link} target="_blank" rel="noreferrer">Open in Telegram</a>
            <Button onClick={() => void copy(link, 'Link copied')}>Copy link</Button>
          </div>
          <p className="muted small">Or search for {bot ?? 'the bot'} in Telegram and send /start {code}.</p>
          <Waiting text="Waiting for you to tap Start" />
          <Button size="small" kind="ghost" onClick={() => setReplacing(true)}>Use a different bot token</Button>
        </div>
        <figure className="phone-qr">
          <QrPlate text={link} label="QR code that opens the bot" small />
          <figcaption className="muted small">On a computer? Scan this with your phone’s camera.</figcaption>
        </figure>
      </div>
    );
  }
  return (
    <div className="phone-block">
      <h3>Create a bot for {agent.name}</h3>
      <ol className="phone-steps">
        <li>In Telegram, open @BotFather (the official bot with the blue tick).</li>
        <li>Send /newbot.</li>
        <li>Choose a display name, such as {agent.name}, and a user name ending in bot.</li>
        <li>Copy the whole token it replies with (a number, a colon and a long run of letters). Paste it here.</li>
      </ol>
      {channel.last_error && (
        <p className="form-error" role="alert">Telegram did not accept that token. {channel.last_error || 'Copy the whole token from @BotFather.'}</p>
      )}
      <ChannelForm agent={agent} channel={channel} fields={['bot_token']} submitLabel="Save token" busyLabel="Checking the token with Telegram…"
        check={(sent) => (sent.bot_token ? null : 'Paste the bot token from @BotFather')} onSaved={() => setReplacing(false)}>
        {replacing && <Button kind="ghost" onClick={() => setReplacing(false)}>Cancel</Button>}
      </ChannelForm>
    </div>
  );
}

export function TextsPane({ agent, channel, code }: PaneProps) {
  const copy = useCopy();
  const webhook = useTwilioWebhook(agent.id);
  const [changing, setChanging] = useState(false);
  const number = channel.number ?? channel.setup?.number?.value ?? '';
  if (channel.configured && !channel.last_error && !changing) {
    return (
      <div className="phone-split">
        <div className="phone-block">
          <h3>Text the code from your phone</h3>
          <CodeLine code={code} to={number} />
          <div className="row-actions wrap">
            <Button size="small" onClick={() => void copy(code, 'Pairing code copied')}>Copy code</Button>
            <Button size="small" onClick={() => void copy(number, 'Number copied')}>Copy number</Button>
          </div>
          <Waiting text="Waiting for your text" />
          <h4>Incoming message webhook</h4>
          <CopyField value={webhook} label="Incoming message webhook" />
          <p className="muted small">Your administrator sets this on the Twilio number.</p>
          <Button size="small" kind="ghost" onClick={() => setChanging(true)}>Change the number</Button>
        </div>
        <figure className="phone-qr">
          <QrPlate text={`SMSTO:${number}:${code}`} label="QR code that opens Messages with the code" small />
          <figcaption className="muted small">Scan this with your phone’s camera. It opens Messages with the code already typed.</figcaption>
        </figure>
      </div>
    );
  }
  return (
    <div className="phone-block">
      <p>{agent.name} sends and receives texts on a Twilio number. Your administrator sets it up; ask them for one.</p>
      {channel.last_error && <p className="form-error" role="alert">Twilio did not accept that number. {channel.last_error || 'Ask your administrator to check it.'}</p>}
      <ChannelForm agent={agent} channel={channel} onSaved={() => setChanging(false)}>
        {changing && <Button kind="ghost" onClick={() => setChanging(false)}>Back</Button>}
      </ChannelForm>
    </div>
  );
}

export function EmailPane({ agent, channel, onChanged }: PaneProps) {
  const { test, testing } = useChannelActions(agent, channel, onChanged);
  return (
    <div className="phone-block">
      <p>{agent.name} emails the morning brief and anything urgent. Replies are not read here; use a paired phone channel to talk back.</p>
      <ChannelForm agent={agent} channel={channel} fields={['to']}>
        {channel.configured && <Button busy={testing} onClick={() => void test()}>{testing ? 'Sending…' : 'Send a test email'}</Button>}
      </ChannelForm>
    </div>
  );
}

/** Slack and iMessage: send the code once set up, else the connection form. */
export function CodeChannelPane({ agent, channel, code }: PaneProps) {
  const slack = channel.name === 'slack';
  if (channel.configured && !channel.last_error) {
    return (
      <div className="phone-block">
        <h3>Send the code</h3>
        <p>{slack ? `In Slack, open a direct message with ${agent.name} and send ${code}.` : `From your iPhone or Mac, text ${code} to ${agent.name}’s iMessage address.`}</p>
        <Waiting text="Waiting for your message" />
        <details className="phone-more">
          <summary>Connection settings</summary>
          <ChannelForm agent={agent} channel={channel} />
        </details>
      </div>
    );
  }
  return (
    <div className="phone-block">
      <p>{slack ? 'Your administrator usually sets this up. If you have the Slack app tokens, paste them here.'
        : `iMessage needs a Mac running BlueBubbles with ${agent.name}’s Apple ID. Your administrator usually sets this up.`}</p>
      {channel.last_error && <p className="form-error" role="alert">That did not work. {channel.last_error || 'Check what you entered and try again.'}</p>}
      <ChannelForm agent={agent} channel={channel} />
    </div>
  );
}
