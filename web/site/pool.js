// The workers that make the files: a fixed number of them, each with its
// own instance of the module, compiled once by the window. A job goes to
// the next free worker whose engine is started; the archive and the cover
// go to every worker, and to each one that replaces a worker that ended.
import { connect, REQUESTS } from './protocol.js';
import { STOPPED } from './page.js';

export function workerPool(size, { url, compiled }) {
  const pool = { slots: [], queue: [], archive: null, cover: null, failure: null };

  const spawn = () => {
    const slot = { job: null, ready: false };
    slot.link = connect(new Worker(url), () => replace(slot));
    // The worker takes its requests in order: these before any job.
    slot.link.call(REQUESTS.start, { compiled }).then(() => {
      slot.ready = true;
      pump();
    }, (error) => {
      // A worker that cannot start its engine is not replaced: every job fails instead.
      pool.failure = error;
      for (const job of pool.queue.splice(0)) job.reject(error);
    });
    if (pool.archive) slot.link.call(REQUESTS.archive, { file: pool.archive }).catch(() => {});
    if (pool.cover) slot.link.call(REQUESTS.cover, { cover: pool.cover }).catch(() => {});
    return slot;
  };
  const replace = (slot) => {
    const at = pool.slots.indexOf(slot);
    if (at < 0) return;
    slot.link.end(new Error(STOPPED));
    pool.slots[at] = spawn();
  };
  const pump = () => {
    for (const slot of pool.slots) {
      if (!slot.ready || slot.job || pool.queue.length === 0) continue;
      const job = pool.queue.shift();
      slot.job = job;
      job.slot = slot;
      slot.link.call(job.type, job.fields, job.how).then(job.resolve, job.reject).finally(() => {
        if (slot.job === job) slot.job = null;
        pump();
      });
    }
  };
  for (let i = 0; i < size; i++) pool.slots.push(spawn());

  const broadcast = (type, fields) => {
    for (const slot of pool.slots) slot.link.call(type, fields).catch(() => {});
  };
  pool.setArchive = (file) => {
    pool.archive = file;
    broadcast(REQUESTS.archive, { file });
  };
  pool.setCover = (cover) => {
    pool.cover = cover;
    broadcast(REQUESTS.cover, { cover });
  };
  // Runs request `type` with `fields` on the next free worker; resolves with
  // its answer. `how` as protocol.js's call() takes it; `tag`, anything, for stop().
  pool.run = (type, fields, how = {}, tag = null) => new Promise((resolve, reject) => {
    if (pool.failure) {
      reject(pool.failure);
      return;
    }
    pool.queue.push({ type, fields, how, tag, resolve, reject });
    pump();
  });
  // Ends the jobs whose tag `which` accepts (all by default): a queued one is
  // dropped, never begun; a running one ends with its worker, which a fresh
  // one replaces. Each ends with the error STOPPED.
  pool.stop = (which = () => true) => {
    const stopped = new Error(STOPPED);
    pool.queue = pool.queue.filter((job) => !which(job.tag) || (job.reject(stopped), false));
    for (const slot of [...pool.slots]) {
      if (slot.job && which(slot.job.tag)) {
        const { job } = slot;
        slot.job = null;
        replace(slot);
        job.reject(stopped);
      }
    }
  };
  // How many workers wait for a job.
  pool.idle = () => (pool.queue.length > 0 ? 0 : pool.slots.filter((slot) => slot.ready && !slot.job).length);
  // For the tests: how many jobs wait and run.
  pool.state = () => ({ queued: pool.queue.length, running: pool.slots.filter((slot) => slot.job).length });
  return pool;
}
