// The road ahead as a 3D board: one ball per item, rows of days running away from the viewer and a
// lane per kind of item. Loaded only when the board is shown.
import * as THREE from 'three';
import { LANES, ROWS, sizeClass, type Cell, type Lane } from './roadRules';

const ROW_Z = [5, 2.6, 0.2, -2.4, -5];
const ROW_EDGES = [6.2, 3.8, 1.4, -1.1, -3.7, -6.3];
const LANE_X: Record<Lane, { x: number; width: number; columns: number; colour: string }> = {
  you: { x: -3.3, width: 5.4, columns: 6, colour: '--accent' },
  others: { x: 0.5, width: 2.2, columns: 3, colour: '--info' },
  sched: { x: 2.7, width: 2.2, columns: 3, colour: '--warn' },
  running: { x: 4.9, width: 2.2, columns: 3, colour: '--ok' },
};
const RADII = [0.22, 0.34, 0.5];
const PULSE_MS = 4000;
const BOARD_LEFT = -6.1;
const BOARD_RIGHT = 6.1;
// How far the labels along the board's front edge stand below it, and how far inside the stage's edges.
const FRONT_GAP = 6;
const STAGE_MARGIN = 4;
// The least width the totals' heading wraps into: its longest word.
const HEAD_LEAST = 40;

export type Callbacks = { select: (id: string) => void; move: (id: string, row: number) => void };
export type Scene = { sync: (cells: Cell[], totals: number[]) => void; select: (id: string | null) => void; dispose: () => void };

type Ball = { id: string; mesh: THREE.Mesh; target: THREE.Vector3; movable: boolean; running: boolean; label: HTMLElement; look: string; colour: string };

const css = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';

export function start(stage: HTMLElement, labels: HTMLElement, reduceMotion: boolean, on: Callbacks): Scene {
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  renderer.setClearColor(0x000000, 0);
  stage.prepend(renderer.domElement);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(42, 1, 0.1, 200);
  scene.add(new THREE.AmbientLight(0xffffff, 1.7));
  const sun = new THREE.DirectionalLight(0xffffff, 2.5);
  sun.position.set(4, 10, 6);
  scene.add(sun);
  const board = new THREE.Group();
  scene.add(board);

  const owned: Array<{ dispose: () => void }> = [];
  const keep = <T extends { dispose: () => void }>(x: T) => (owned.push(x), x);
  // Materials painted in a theme colour, repainted when the theme changes.
  const themed: Array<[THREE.Material & { color: THREE.Color }, string]> = [];
  const paint = <T extends THREE.Material & { color: THREE.Color }>(m: T, colour: string) => (themed.push([m, colour]), keep(m));

  // Rows, their tints and the grid.
  const lineMaterial = paint(new THREE.LineBasicMaterial({ color: css('--line'), transparent: true, opacity: 0.9 }), '--line');
  const grid: number[] = [];
  for (const z of ROW_EDGES) grid.push(BOARD_LEFT, 0, z, BOARD_RIGHT, 0, z);
  for (const x of [BOARD_LEFT, -0.6, 1.6, 3.8, BOARD_RIGHT]) grid.push(x, 0, ROW_EDGES[0], x, 0, ROW_EDGES[5]);
  const gridGeometry = keep(new THREE.BufferGeometry());
  gridGeometry.setAttribute('position', new THREE.Float32BufferAttribute(grid, 3));
  board.add(new THREE.LineSegments(gridGeometry, lineMaterial));
  const tint = (row: number, colour: string, opacity: number) => {
    const g = keep(new THREE.PlaneGeometry(BOARD_RIGHT - BOARD_LEFT, ROW_EDGES[row] - ROW_EDGES[row + 1]));
    const m = paint(new THREE.MeshBasicMaterial({ color: css(colour), transparent: true, opacity, depthWrite: false }), colour);
    const plane = new THREE.Mesh(g, m);
    plane.rotation.x = -Math.PI / 2;
    plane.position.set(0, -0.01, ROW_Z[row]);
    board.add(plane);
    return plane;
  };
  const rowHighlight = tint(1, '--accent', 0);
  tint(0, '--err', 0.12);
  tint(1, '--panel', 0.6);
  const youBall = new THREE.Mesh(keep(new THREE.SphereGeometry(0.3, 24, 16)), paint(new THREE.MeshStandardMaterial({ color: css('--text') }), '--text'));
  youBall.position.set(-3.3, 0.3, 7.4);
  board.add(youBall);

  const ringGeometry = keep(new THREE.RingGeometry(0.62, 0.72, 40));
  const ring = new THREE.Mesh(ringGeometry, paint(new THREE.MeshBasicMaterial({ color: css('--accent'), side: THREE.DoubleSide }), '--accent'));
  ring.visible = false;
  board.add(ring);

  // Labels: row names at the left, totals at the right, lane names at the front.
  const label = (text: string, cls: string) => {
    const el = document.createElement('span');
    el.className = `road-label ${cls}`;
    el.textContent = text;
    labels.appendChild(el);
    return el;
  };
  const rowLabels = ROWS.map((r) => label(r, 'row'));
  const totalLabels = ROWS.map(() => label('', 'total'));
  const totalsHead = label('Your time, per row', 'total-head');
  const laneLabels = LANES.map((l) => label(l.label, 'lane'));
  const moreLabels: HTMLElement[] = [];

  const balls = new Map<string, Ball>();
  const geometries = RADII.map((r) => keep(new THREE.SphereGeometry(r, 28, 18)));
  let chosen: string | null = null;
  let turn = 0;
  let tilt = 0;
  let frame = 0;
  let width = 1;
  let height = 1;

  const fit = () => {
    width = Math.max(1, stage.clientWidth);
    height = Math.max(1, stage.clientHeight);
    renderer.setSize(width, height, false);
    renderer.domElement.style.width = `${width}px`;
    renderer.domElement.style.height = `${height}px`;
    const aspect = width / height;
    const k = Math.min(2.2, Math.max(1.08, 1.66 / aspect));
    camera.aspect = aspect;
    camera.position.set(0, 13.5 * k, 11.6 * k);
    camera.lookAt(0, 0, 2.75);
    camera.updateProjectionMatrix();
    scene.fog = new THREE.Fog(css('--bg-2'), 17 * k, 36 * k);
    wake();
  };

  const toScreen = (v: THREE.Vector3) => {
    const p = v.clone().applyMatrix4(board.matrixWorld).project(camera);
    return { x: ((p.x + 1) / 2) * width, y: ((1 - p.y) / 2) * height };
  };
  const place = (el: HTMLElement, v: THREE.Vector3) => {
    const s = toScreen(v);
    el.style.transform = `translate(${Math.round(s.x)}px, ${Math.round(s.y)}px)`;
  };
  // The lane names hang under the board's front edge, centred on their lanes, and the totals' heading
  // stands right of its front corner. In a small stage, a large zoom, that edge nears the stage's own
  // and the lanes come close together: each label is kept whole inside the stage, the heading wraps
  // into the room it has, and a label that would run into one placed before it goes below that one.
  const placeFront = () => {
    const placed: Array<{ left: number; top: number; right: number; bottom: number }> = [];
    // A label's text, which may be narrower than its box once it wraps: a lane name's is centred in it.
    const textWidth = (el: HTMLElement) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return Math.min(el.offsetWidth, range.getBoundingClientRect().width);
    };
    const settle = (el: HTMLElement, wantedLeft: number, wantedTop: number, centred: boolean) => {
      const w = el.offsetWidth;
      const h = el.offsetHeight;
      const left = Math.min(Math.max(wantedLeft, STAGE_MARGIN), width - w - STAGE_MARGIN);
      const inset = centred ? (w - textWidth(el)) / 2 : 0;
      const right = left + w - (centred ? inset : w - textWidth(el));
      let top = wantedTop;
      for (let moved = true; moved; ) {
        moved = false;
        for (const r of placed) {
          if (left + inset < r.right && r.left < right && top < r.bottom && r.top < top + h) {
            top = r.bottom + 2;
            moved = true;
          }
        }
      }
      placed.push({ left: left + inset, top, right, bottom: top + h });
      return { el, left, top };
    };
    const spots = LANES.map((lane, i) => {
      const s = toScreen(new THREE.Vector3(LANE_X[lane.id].x, 0, ROW_EDGES[0] + 0.3));
      return settle(laneLabels[i], s.x - laneLabels[i].offsetWidth / 2, s.y + FRONT_GAP, true);
    });
    const corner = toScreen(new THREE.Vector3(BOARD_RIGHT, 0, ROW_EDGES[0]));
    totalsHead.style.maxWidth = `${Math.max(HEAD_LEAST, width - corner.x - FRONT_GAP - STAGE_MARGIN)}px`;
    spots.push(settle(totalsHead, corner.x + FRONT_GAP, corner.y + FRONT_GAP, false));
    // Near the stage's foot the whole group rises together, so none is cut off.
    const over = Math.max(0, ...placed.map((r) => r.bottom - (height - STAGE_MARGIN)));
    for (const { el, left, top } of spots) el.style.transform = `translate(${Math.round(left)}px, ${Math.round(top - over)}px)`;
  };

  // Item titles sit under their balls; one that would cover a label already placed is hidden,
  // except for the chosen and the pointed-at ball, which go first.
  let pointed: string | null = null;
  const placeBallLabels = () => {
    const taken: DOMRect[] = [];
    const box = (el: HTMLElement, x: number, y: number, shift: number) => new DOMRect(x - shift, y, el.offsetWidth, el.offsetHeight);
    for (const el of [...rowLabels, ...laneLabels, totalsHead]) {
      const r = el.getBoundingClientRect();
      taken.push(r);
    }
    const stageBox = labels.getBoundingClientRect();
    const ordered = [...balls.values()].sort((a, b) => Number(b.id === chosen || b.id === pointed) - Number(a.id === chosen || a.id === pointed));
    for (const b of ordered) {
      const s = toScreen(b.mesh.position);
      b.label.style.transform = `translate(${Math.round(s.x)}px, ${Math.round(s.y)}px)`;
      const mine = box(b.label, stageBox.left + s.x, stageBox.top + s.y + 14, b.label.offsetWidth / 2);
      const forced = b.id === chosen || b.id === pointed;
      const small = b.label.classList.contains('small-item') && !forced;
      const clash = taken.some((r) => mine.left < r.right && mine.right > r.left && mine.top < r.bottom && mine.bottom > r.top);
      b.label.style.visibility = small || (clash && !forced) ? 'hidden' : 'visible';
      if (!small && (!clash || forced)) taken.push(mine);
    }
  };

  const render = () => {
    board.rotation.set(tilt, turn, 0);
    board.updateMatrixWorld();
    rowLabels.forEach((el, i) => place(el, new THREE.Vector3(BOARD_LEFT, 0, ROW_Z[i])));
    totalLabels.forEach((el, i) => place(el, new THREE.Vector3(BOARD_RIGHT, 0, ROW_Z[i])));
    // The totals' heading goes under them at the front corner: the far corner comes up to the hint
    // line in a short window.
    placeFront();
    placeBallLabels();
    if (chosen && balls.has(chosen)) {
      ring.visible = true;
      ring.position.copy(balls.get(chosen)!.mesh.position);
      ring.quaternion.copy(camera.quaternion);
    } else ring.visible = false;
    renderer.render(scene, camera);
  };

  // Running work pulses for a few seconds after it appears or the board comes back into sight, then
  // holds still: a board left open must not keep drawing for as long as the work runs.
  let pulseUntil = 0;
  const pulseAgain = () => (pulseUntil = performance.now() + PULSE_MS);
  // Animation runs only while something still moves, and never while the page is hidden.
  const step = (time: number) => {
    frame = 0;
    let moving = false;
    for (const b of balls.values()) {
      const d = b.mesh.position.distanceTo(b.target);
      if (d > 0.001) {
        if (reduceMotion) b.mesh.position.copy(b.target);
        else b.mesh.position.lerp(b.target, 0.12);
        moving = true;
      }
      if (b.running && !reduceMotion && time < pulseUntil) {
        b.mesh.scale.setScalar(1 + 0.12 * Math.sin(time / 260));
        moving = true;
      } else if (b.mesh.scale.x !== 1) {
        b.mesh.scale.setScalar(1);
      }
    }
    render();
    if (moving) wake();
  };
  // Out of view the board neither draws nor pulses; it wakes when it comes back.
  let inView = true;
  function wake() {
    if (!frame && !document.hidden && inView) frame = requestAnimationFrame(step);
  }
  const onVisible = () => {
    if (!document.hidden) pulseAgain();
    wake();
  };
  document.addEventListener('visibilitychange', onVisible);
  const seen = new IntersectionObserver(([entry]) => {
    const cameBack = !inView && (entry?.isIntersecting ?? true);
    inView = entry?.isIntersecting ?? true;
    if (cameBack) pulseAgain();
    wake();
  });
  seen.observe(stage);
  const resize = new ResizeObserver(fit);
  resize.observe(stage);

  const sync = (cells: Cell[], totals: number[]) => {
    const wanted = new Set<string>();
    for (const m of moreLabels) m.remove();
    moreLabels.length = 0;
    for (const cell of cells) {
      const lane = LANE_X[cell.kind];
      const n = cell.items.length;
      const columns = Math.min(n, lane.columns);
      const rows = Math.ceil(n / columns);
      const dx = columns > 1 ? Math.min(1.4, (lane.width - 1.3) / (columns - 1)) : 0;
      const dz = rows > 1 ? Math.min(0.95, 1.9 / rows) : 0;
      cell.items.forEach((item, i) => {
        wanted.add(item.id);
        const col = i % columns;
        const row = Math.floor(i / columns);
        const zig = rows === 1 && n > 1 ? (col % 2 ? 0.32 : -0.32) : 0;
        const size = sizeClass(item.lift);
        const pale = item.kind === 'others' && item.lift === 0;
        const faded = item.estimated === 'default';
        const look = `${item.kind}:${size}:${pale}:${faded}`;
        const target = new THREE.Vector3(lane.x + (col - (columns - 1) / 2) * dx, RADII[size], ROW_Z[cell.bucket] + (row - (rows - 1) / 2) * dz + zig);
        let ball = balls.get(item.id);
        if (ball && ball.look !== look) {
          board.remove(ball.mesh);
          (ball.mesh.material as THREE.Material).dispose();
          ball.label.remove();
          balls.delete(item.id);
          ball = undefined;
        }
        if (!ball) {
          const material = new THREE.MeshStandardMaterial({
            color: css(lane.colour), roughness: 0.45, transparent: pale || faded, opacity: pale ? 0.35 : faded ? 0.55 : 1,
          });
          const mesh = new THREE.Mesh(geometries[size], material);
          mesh.position.copy(target);
          board.add(mesh);
          const el = label(item.title.length > 30 ? `${item.title.slice(0, 28)}…` : item.title, 'ball');
          ball = { id: item.id, mesh, target, movable: item.movable, running: item.kind === 'running', label: el, look, colour: lane.colour };
          if (ball.running) pulseAgain();
          mesh.userData.id = item.id;
          balls.set(item.id, ball);
        }
        ball.target = target;
        ball.movable = item.movable;
        ball.label.classList.toggle('small-item', size === 0 && item.kind === 'you');
      });
      if (cell.more > 0) {
        const el = label(`+${cell.more} more`, 'more');
        place(el, new THREE.Vector3(lane.x, 0, ROW_Z[cell.bucket] + 1));
        moreLabels.push(el);
      }
    }
    for (const [id, b] of balls) {
      if (wanted.has(id)) continue;
      board.remove(b.mesh);
      (b.mesh.material as THREE.Material).dispose();
      b.label.remove();
      balls.delete(id);
    }
    totals.forEach((t, i) => (totalLabels[i].textContent = t ? `${t} min` : ''));
    wake();
  };

  // Pointer: a click selects, dragging a movable ball moves it to a row, dragging elsewhere turns the board.
  const ray = new THREE.Raycaster();
  const floor = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
  const ndc = (e: PointerEvent) => {
    const r = renderer.domElement.getBoundingClientRect();
    return new THREE.Vector2(((e.clientX - r.left) / r.width) * 2 - 1, -((e.clientY - r.top) / r.height) * 2 + 1);
  };
  const ballAt = (e: PointerEvent) => {
    ray.setFromCamera(ndc(e), camera);
    const hit = ray.intersectObjects([...balls.values()].map((b) => b.mesh), false)[0];
    return hit ? balls.get(hit.object.userData.id as string) ?? null : null;
  };
  const rowAt = (e: PointerEvent) => {
    ray.setFromCamera(ndc(e), camera);
    const p = new THREE.Vector3();
    if (!ray.ray.intersectPlane(floor, p)) return null;
    board.worldToLocal(p);
    for (let i = 0; i < ROWS.length; i++) if (p.z <= ROW_EDGES[i] && p.z > ROW_EDGES[i + 1]) return { row: i, point: p };
    return null;
  };
  let press: { x: number; y: number; ball: Ball | null; dragging: boolean; turn: number; tilt: number } | null = null;
  const down = (e: PointerEvent) => {
    press = { x: e.clientX, y: e.clientY, ball: ballAt(e), dragging: false, turn, tilt };
    renderer.domElement.setPointerCapture(e.pointerId);
  };
  const move = (e: PointerEvent) => {
    if (!press) {
      const over = ballAt(e);
      pointed = over?.id ?? null;
      for (const b of balls.values()) b.mesh.scale.setScalar(b === over ? 1.12 : 1);
      renderer.domElement.style.cursor = over ? 'pointer' : 'grab';
      wake();
      return;
    }
    const dx = e.clientX - press.x;
    const dy = e.clientY - press.y;
    if (!press.dragging && Math.hypot(dx, dy) > 5) press.dragging = true;
    if (!press.dragging) return;
    if (press.ball?.movable) {
      const at = rowAt(e);
      if (at) {
        press.ball.mesh.position.set(Math.min(BOARD_RIGHT, Math.max(BOARD_LEFT, at.point.x)), 0.8, at.point.z);
        const ok = at.row >= 1;
        rowHighlight.position.z = ROW_Z[at.row];
        (rowHighlight.material as THREE.MeshBasicMaterial).opacity = ok ? 0.18 : 0;
      }
    } else if (!press.ball) {
      turn = Math.max(-0.6, Math.min(0.6, press.turn + dx / 400));
      tilt = Math.max(-0.5, Math.min(0.45, press.tilt + dy / 400));
    }
    wake();
  };
  const up = (e: PointerEvent) => {
    const p = press;
    press = null;
    (rowHighlight.material as THREE.MeshBasicMaterial).opacity = 0;
    if (!p) return;
    if (!p.dragging) {
      const b = ballAt(e);
      if (b) on.select(b.id);
    } else if (p.ball?.movable) {
      const at = rowAt(e);
      if (at && at.row >= 1) on.move(p.ball.id, at.row);
      else p.ball.mesh.position.copy(p.ball.target);
    }
    wake();
  };
  const canvas = renderer.domElement;
  canvas.addEventListener('pointerdown', down);
  canvas.addEventListener('pointermove', move);
  canvas.addEventListener('pointerup', up);
  fit();

  const repaint = () => {
    for (const [material, colour] of themed) material.color.set(css(colour));
    for (const b of balls.values()) (b.mesh.material as THREE.MeshStandardMaterial).color.set(css(b.colour));
    if (scene.fog) (scene.fog as THREE.Fog).color.set(css('--bg-2'));
    wake();
  };
  // The theme follows the system or the person's choice (an attribute on the page).
  const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
  darkQuery.addEventListener('change', repaint);
  const themeWatch = new MutationObserver(repaint);
  themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

  return {
    sync,
    select: (id) => {
      chosen = id;
      wake();
    },
    dispose: () => {
      if (frame) cancelAnimationFrame(frame);
      resize.disconnect();
      seen.disconnect();
      themeWatch.disconnect();
      darkQuery.removeEventListener('change', repaint);
      document.removeEventListener('visibilitychange', onVisible);
      canvas.removeEventListener('pointerdown', down);
      canvas.removeEventListener('pointermove', move);
      canvas.removeEventListener('pointerup', up);
      for (const b of balls.values()) (b.mesh.material as THREE.Material).dispose();
      for (const x of owned) x.dispose();
      renderer.dispose();
      renderer.forceContextLoss();
      canvas.remove();
      labels.replaceChildren();
    },
  };
}
