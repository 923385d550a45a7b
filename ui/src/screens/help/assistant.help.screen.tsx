import { useQuery } from '@tanstack/react-query';
import { CheckCircle2, Circle, MessageSquareText, Play, Video } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useProxy } from '../../bridge/hooks';
import { invokeComputerCommand } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill, Segmented } from '../../controls/choices';
import { EmptyState, ErrorState, Skeleton } from '../../controls/states';
import { shortDay } from '../../format/time';
import { FeedbackDialog, windowPicture } from '../../session/Feedback';
import { useSession } from '../../session/session';
import {
  chartDescription, decodeInPieces, FileShelf, fileName, fileType, lengthText, periodName, reviewLine, scoreBars, scoreTone, topicLabel,
  tutorialToShow, type Review, type Tutorial,
} from './helpRules';
import { useStartInterview } from '../../shared/interview';
import './help.css';

const DEMO_ASSISTANT = 'Juniper';
const WATCHED_KEY = 'vorn.tutorials.watched';

type Interviews = { setup?: { status?: string; topics?: Array<{ id: string; done?: boolean }> }; reviews?: Review[]; next_review?: number | null };

// Decoded tutorial files live as long as the page; a fetch in flight is shared by everyone asking.
type Kept = { blob: Blob; address: string };
const shelf = new FileShelf<Kept>((file) => URL.revokeObjectURL(file.address));
const inFlight = new Map<string, Promise<Kept>>();

/** A tutorial file and its object address, fetched once. */
function tutorialFile(name: string): Promise<Kept> {
  const kept = shelf.get(name);
  if (kept) return Promise.resolve(kept);
  let pending = inFlight.get(name);
  if (!pending) {
    pending = (async () => {
      const { mime, data_b64 } = await invokeComputerCommand<{ mime?: string; data_b64: string }>('tutorial_file', { name });
      const parts = await decodeInPieces(data_b64 ?? '');
      const blob = new Blob(parts as BlobPart[], { type: fileType(name, mime) });
      const file = { blob, address: URL.createObjectURL(blob) };
      shelf.put(name, file);
      return file;
    })().finally(() => inFlight.delete(name));
    inFlight.set(name, pending);
  }
  return pending;
}

function readWatched(): string[] {
  try {
    const list = JSON.parse(localStorage.getItem(WATCHED_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((x) => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

function useTutorialAddress(name: string | null, enabled = true) {
  const [state, setState] = useState<{ address: string | null; error: unknown; loading: boolean }>({ address: null, error: null, loading: false });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!name || !enabled) return;
    let live = true;
    setState({ address: null, error: null, loading: true });
    tutorialFile(name).then(
      (file) => live && setState({ address: file.address, error: null, loading: false }),
      (error) => live && setState({ address: null, error, loading: false }),
    );
    return () => {
      live = false;
    };
  }, [name, enabled, attempt]);
  return { ...state, retry: () => setAttempt((n) => n + 1) };
}

function Poster({ tutorial }: { tutorial: Tutorial }) {
  const { address } = useTutorialAddress(fileName(tutorial.poster) || null);
  return address ? <img src={address} alt="" className="tutorial-poster" /> : <span className="tutorial-poster blank" />;
}

const playsOnlyInApp = (error: unknown) => /play in the app/i.test(String((error as { detail?: string })?.detail ?? error));

type PlayerProps = { tutorial: Tutorial; next: Tutorial | null; playAtOnce: boolean; onWatched: () => void; onEnded: () => void };

function Player({ tutorial, next, playAtOnce, onWatched, onEnded }: PlayerProps) {
  const [playing, setPlaying] = useState(playAtOnce);
  const poster = useTutorialAddress(fileName(tutorial.poster) || null);
  const video = useTutorialAddress(fileName(tutorial.video) || null, playing);
  const captions = useTutorialAddress(fileName(tutorial.captions) || null, playing && Boolean(tutorial.captions));
  const counted = useRef(false);
  useEffect(() => {
    counted.current = false;
  }, [tutorial.id]);
  const watch = (el: HTMLVideoElement) => {
    if (!counted.current && el.duration > 0 && el.currentTime / el.duration >= 0.9) {
      counted.current = true;
      onWatched();
    }
  };
  return (
    <div className="tutorial-player">
      {!playing ? (
        <button type="button" className="tutorial-start" aria-label={`Play ${tutorial.title}`} onClick={() => setPlaying(true)}>
          {poster.address ? <img src={poster.address} alt="" /> : <span className="tutorial-poster blank" />}
          <span className="tutorial-play" aria-hidden><Play size={28} /></span>
        </button>
      ) : video.error ? (
        playsOnlyInApp(video.error) ? (
          <div className="tutorial-message">
            <EmptyState icon={Video} title="Videos play in the Vorn app. Here, you can read the transcript below." />
          </div>
        ) : (
          <div className="tutorial-message"><ErrorState error={video.error} onRetry={video.retry} /></div>
        )
      ) : !video.address ? (
        <div className="tutorial-message" role="status">
          <p>Getting the video ready. The first time takes a moment.</p>
          <span className="indeterminate" aria-hidden />
        </div>
      ) : (
        <video key={tutorial.id} src={video.address} poster={poster.address ?? undefined} controls autoPlay
          onTimeUpdate={(e) => watch(e.currentTarget)}
          onEnded={() => {
            if (!counted.current) onWatched();
            counted.current = true;
            if (next) window.setTimeout(onEnded, 1_200);
          }}>
          {captions.address && <track kind="captions" srcLang="en" label="English" src={captions.address} default />}
        </video>
      )}
    </div>
  );
}

function Tutorials({ asked }: { asked: string | null }) {
  const { agent } = useSession();
  const name = agent?.name ?? 'Vorn';
  const manifest = useQuery({
    queryKey: [agent?.id, 'tutorials'],
    queryFn: async () => {
      const { blob } = await tutorialFile('manifest.json');
      let answer: { tutorials?: unknown } | null = null;
      try {
        answer = JSON.parse(await blob.text());
      } catch {
        answer = null;
      }
      return Array.isArray(answer?.tutorials) ? (answer.tutorials as Tutorial[]) : [];
    },
    enabled: Boolean(agent),
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
  });
  const [watched, setWatched] = useState(readWatched);
  const [openedWith] = useState(readWatched);
  const [chosen, setChosen] = useState<string | null>(asked);
  // A tutorial clicked in the list, or the one after a tutorial played to its end, plays at once.
  const [playNow, setPlayNow] = useState<string | null>(null);
  const play = (id: string) => {
    setPlayNow(id);
    setChosen(id);
  };
  useEffect(() => setChosen(asked), [asked]);
  if (manifest.error) return <ErrorState error={manifest.error} assistantName={name} onRetry={() => void manifest.refetch()} />;
  if (manifest.isPending) return <Skeleton lines={4} />;
  const list = manifest.data;
  if (list.length === 0) return <EmptyState icon={Video} title="No tutorials yet" />;
  const current = tutorialToShow(list, chosen, openedWith)!;
  const index = list.indexOf(current);
  const next = list[index + 1] ?? null;
  const markWatched = (id: string) => {
    setWatched((old) => {
      const list2 = old.includes(id) ? old : [...old, id];
      try {
        localStorage.setItem(WATCHED_KEY, JSON.stringify(list2));
      } catch {
        // Then the list lasts only for this window.
      }
      return list2;
    });
  };
  return (
    <div className="tutorials">
      <p className="muted">Short videos, about a minute each, on everything {name} can do for you.</p>
      <Player key={current.id} tutorial={current} next={next} playAtOnce={playNow === current.id} onWatched={() => markWatched(current.id)}
        onEnded={() => next && play(next.id)} />
      <div className="tutorial-about">
        <span className="muted small">Tutorial {index + 1} of {list.length}</span>
        <h2>{current.title}</h2>
        {current.subtitle && <p className="muted">{current.subtitle}</p>}
        {next && <p className="small">Next: {next.title}</p>}
        {(current.transcript ?? []).length > 0 && (
          <details className="tutorial-transcript">
            <summary>Transcript</summary>
            {current.transcript!.map((p, i) => <p key={i}>{p}</p>)}
          </details>
        )}
        <p className="muted small">
          The videos use demo data: a fictional studio owner and her assistant, {DEMO_ASSISTANT}.{name !== DEMO_ASSISTANT ? ` Yours is called ${name}, and works the same way.` : ''}
        </p>
      </div>
      <section aria-label="All tutorials">
        <div className="help-head">
          <h2>All tutorials</h2>
          <span className="muted small">{list.filter((t) => watched.includes(t.id)).length} of {list.length} watched</span>
        </div>
        <ul className="tutorial-cards">
          {list.map((t) => (
            <li key={t.id}>
              <button type="button" className={`tutorial-card ${t.id === current.id ? 'on' : ''}`} onClick={() => play(t.id)}>
                <Poster tutorial={t} />
                <span className="tutorial-length">{lengthText(t.seconds)}</span>
                {watched.includes(t.id) && <span className="tutorial-watched"><CheckCircle2 size={13} aria-hidden /> Watched</span>}
                <strong>{Number(t.num) || t.num}. {t.title}</strong>
                {t.subtitle && <span className="muted small">{t.subtitle}</span>}
              </button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

function ScoreChart({ reviews }: { reviews: Review[] }) {
  const bars = scoreBars(reviews);
  if (!bars) return null;
  return (
    <figure className="score-chart" role="img" aria-label={chartDescription(bars)}>
      <figcaption className="muted small">Your score, out of 10</figcaption>
      <div className="score-bars">
        {bars.map((b, i) => (
          <span key={i} className="score-bar" title={`${b.month}: ${b.score}/10`}>
            <span className="score-fill" style={{ height: `${b.score * 10}%` }} />
            <span className="muted small">{b.short}</span>
          </span>
        ))}
      </div>
    </figure>
  );
}

function SetupAndReviews({ asked }: { asked: 'setup' | 'review' | null }) {
  const { agent } = useSession();
  const name = agent?.name ?? 'Vorn';
  const record = useProxy<Interviews>(agent?.id ?? null, { key: ['interviews'], path: 'interviews' });
  const { starting, start } = useStartInterview();
  const started = useRef(false);
  useEffect(() => {
    if (asked && !started.current) {
      started.current = true;
      void start(asked);
    }
  }, [asked]); // eslint-disable-line react-hooks/exhaustive-deps
  if (record.error) return <ErrorState error={record.error} assistantName={name} onRetry={() => void record.refetch()} />;
  if (record.isPending) return <Skeleton rows lines={4} />;
  const setup = record.data?.setup ?? {};
  const topics = setup.topics ?? [];
  const left = topics.filter((t) => !t.done).length;
  const setupDone = setup.status === 'done';
  const notStarted = !setup.status || setup.status === 'not_started';
  const reviews = record.data?.reviews ?? [];
  const allDone = reviews.every((r) => r.status === 'done');
  const busy = starting !== null;
  return (
    <div className="setup-reviews">
      <p className="muted">{name} sets itself up by asking you a few questions, and every month it asks how it did and fixes what you tell it, on the spot.</p>
      <section className="help-card" aria-label="Setup">
        <div className="help-head">
          <h2>Set {name} up by chatting</h2>
          {setupDone ? <Pill tone="ok">Done</Pill> : notStarted ? <Pill tone="idle">Not started</Pill> : <Pill tone="warn">{left} of {topics.length} to go</Pill>}
        </div>
        <p className="muted small">
          About five minutes. {name} asks one question at a time and sets itself up from each answer: your businesses, the people who matter, when to brief you and when to stay quiet. Stop whenever you like; it picks up where you left off.
        </p>
        {topics.length > 0 && (
          <ul className="setup-topics">
            {topics.map((t) => (
              <li key={t.id} className={t.done ? 'done' : ''}>{t.done ? <CheckCircle2 size={15} aria-label="Done" /> : <Circle size={15} aria-hidden />} {topicLabel(t.id)}</li>
            ))}
          </ul>
        )}
        <Button kind={setupDone ? 'plain' : 'primary'} busy={starting === 'setup'} disabled={busy} onClick={() => void start('setup')}>
          {setupDone ? 'Go through it again' : notStarted ? 'Start setup' : 'Carry on'}
        </Button>
      </section>
      <section className="help-card" aria-label="Monthly performance review">
        <div className="help-head">
          <h2>Monthly performance review</h2>
          {allDone && <Button size="small" busy={starting === 'review'} disabled={busy} onClick={() => void start('review')}>Start a review now</Button>}
        </div>
        <p className="muted small">
          {name} brings its numbers for the month (what you approved or turned down, replies you marked unhelpful, corrections, anything that failed), asks for a score and what to change, and changes it while you talk.
          {record.data?.next_review ? ` Next one: ${shortDay(record.data.next_review)}.` : ''}
        </p>
        <ScoreChart reviews={reviews} />
        {reviews.length === 0 ? <p className="muted">No reviews yet. The first one is ready on the 1st of the month, or start one now.</p> : (
          <ul className="review-list">
            {reviews.map((r) => (
              <li key={r.id} className="review">
                <span className={`review-score ${scoreTone(r.score)}`}>{typeof r.score === 'number' ? `${r.score}/10` : '–'}</span>
                <div className="review-text">
                  <div className="help-head">
                    <strong>{periodName(r.period)}</strong>
                    {r.status !== 'done' && <Pill tone={r.status === 'ready' ? 'accent' : 'warn'}>{r.status === 'ready' ? 'Ready to start' : 'In progress'}</Pill>}
                  </div>
                  {r.summary && <p className="small">{r.summary}</p>}
                  <p className="muted small">{reviewLine(r)}</p>
                  {(r.changes ?? []).length > 0 && (
                    <details className="small">
                      <summary>{r.changes!.length} change{r.changes!.length === 1 ? '' : 's'} made</summary>
                      <ul>{r.changes!.map((c, i) => <li key={i}>{c.topic}: {c.change}</li>)}</ul>
                    </details>
                  )}
                  {r.status !== 'done' && (
                    <Button size="small" kind="primary" busy={starting === 'review'} disabled={busy} onClick={() => void start('review')}>
                      {r.status === 'ready' ? 'Start' : 'Carry on'}
                    </Button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

const VIEWS = [{ id: 'tutorials', label: 'Tutorials' }, { id: 'setup', label: 'Setup & reviews' }];

export default function HelpScreen() {
  const { route } = useSession();
  const item = route.id ?? '';
  const askedInterview = item === 'setup:setup' ? 'setup' : item === 'setup:review' ? 'review' : null;
  const [view, setView] = useState(item.startsWith('setup') ? 'setup' : 'tutorials');
  useEffect(() => {
    if (item.startsWith('setup')) setView('setup');
    else if (item.startsWith('tutorials')) setView('tutorials');
  }, [item]);
  // The form opens with a picture of the window as it was, as it does from the palette.
  const [feedback, setFeedback] = useState<{ picture: string | null } | null>(null);
  return (
    <div className="pane-body">
      <div className="help">
        <div className="help-head">
          <Segmented label="Help" options={VIEWS} value={view} onChange={setView} />
          <Button kind="ghost" size="small" icon={MessageSquareText} onClick={async () => setFeedback({ picture: await windowPicture(0) })}>Send feedback</Button>
        </div>
        {view === 'tutorials' ? <Tutorials asked={item.startsWith('tutorials:') ? item.slice('tutorials:'.length) : null} /> : <SetupAndReviews asked={askedInterview} />}
      </div>
      {feedback && <FeedbackDialog picture={feedback.picture} page="assistant/help" onClose={() => setFeedback(null)} />}
    </div>
  );
}

