'use strict';
// The peer of the end-to-end benchmark: an image server built the way people build one with Node and sharp.
// Every request downloads the source picture over HTTP, resizes it with sharp's defaults and answers WebP at
// quality 100 with a year's cache lifetime.
//
//   node server.js --port N --source URL [--workers N] [--no-fast-shrink-on-load]
//
//   --port N              listen on 127.0.0.1:N (or PORT from the environment)
//   --source URL          the picture every request downloads (one fixed URL: no database lookup)
//   --workers N           N > 1: a cluster of N worker processes sharing the port (node's cluster module);
//                         otherwise one process
//   --no-fast-shrink-on-load
//                         `fastShrinkOnLoad: false` in the resize options: sharp leans less on the JPEG's
//                         reduced-size decode, for some sizes only (width=300 and fill 200x200 of a 2560x1600
//                         photo give the same pixels either way; width=700 does not)
//
// Routes: GET /img/<group>/<id>.<ext>?width=&height=&fit=. The sizes and fit follow the service's rules:
// one size keeps the aspect ratio; both sizes with fit empty, fill, cover or outside fill the box and crop
// its centre; inside, contain and scale-down fit within the box without enlarging; any other fit stretches to
// both sizes. Anything else is 404; a failed conversion 400, a failed download 404.
// Each answered request writes one line to standard output ("STATUS PATH MS"), as the service logs each one.
// sharp's thread pools keep their defaults; the server prints them once at start, on standard error.

const cluster = require('node:cluster');
const http = require('node:http');
const os = require('node:os');

function parseArgs(argv) {
  const options = { port: Number(process.env.PORT || 0), source: '', workers: 1, fastShrinkOnLoad: true };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--port') options.port = Number(argv[++i]);
    else if (arg === '--source') options.source = argv[++i];
    else if (arg === '--workers') options.workers = Number(argv[++i]);
    else if (arg === '--no-fast-shrink-on-load') options.fastShrinkOnLoad = false;
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port <= 0 || options.port > 65535) {
    throw new Error('--port (or PORT) must be a port number');
  }
  if (!/^http:\/\//.test(options.source || '')) throw new Error('--source must be an http:// URL');
  if (!Number.isInteger(options.workers) || options.workers < 1) throw new Error('--workers must be 1 or more');
  return options;
}

// The resize options for the query, or null to encode the picture at its own size; throws on bad sizes.
function resizeOptions(query, fastShrinkOnLoad) {
  const width = query.has('width') ? Number.parseInt(query.get('width'), 10) || 0 : 0;
  const height = query.has('height') ? Number.parseInt(query.get('height'), 10) || 0 : 0;
  const fit = query.get('fit') || '';
  if (width < 0 || height < 0) throw new Error('negative size');
  if (width === 0 && height === 0) {
    if (fit !== '') throw new Error('a fit without a size');
    return null;
  }
  const options = { fastShrinkOnLoad };
  if (width) options.width = width;
  if (height) options.height = height;
  if (width && height) {
    if (fit === '' || fit === 'fill' || fit === 'cover' || fit === 'outside') {
      options.fit = 'cover';
      options.position = 'centre';
    } else if (fit === 'inside' || fit === 'contain' || fit === 'scale-down') {
      options.fit = 'inside';
      options.withoutEnlargement = true;
    } else {
      options.fit = 'fill';
    }
  } else if (fit === 'fill' || fit === 'cover' || fit === 'outside' || fit === 'inside' || fit === 'contain' ||
             fit === 'scale-down') {
    throw new Error('this fit needs both sizes');
  }
  return options;
}

// Downloads the source over one keep-alive agent per process, as a server that fetches its pictures would.
const agent = new http.Agent({ keepAlive: true, maxSockets: 256 });
function download(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { agent }, (response) => {
      if (response.statusCode !== 200) {
        response.resume();
        reject(new Error(`origin answered ${response.statusCode}`));
        return;
      }
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(Buffer.concat(chunks)));
      response.on('error', reject);
    });
    request.setTimeout(60000, () => request.destroy(new Error('origin timed out')));
    request.on('error', reject);
  });
}

const route = /^\/img\/[a-z]+\/[0-9]+\.(jpg|jpeg|png|gif|webp)$/;

function serve(options) {
  const sharp = require('sharp');
  const server = http.createServer(async (req, res) => {
    const started = process.hrtime.bigint();
    const finish = (status, body, headers) => {
      res.writeHead(status, headers);
      res.end(body);
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      process.stdout.write(`${status} ${req.url} ${ms.toFixed(1)}\n`);
    };
    const url = new URL(req.url, 'http://localhost');
    if (req.method !== 'GET' || !route.test(url.pathname)) return finish(404);
    let resize;
    try {
      resize = resizeOptions(url.searchParams, options.fastShrinkOnLoad);
    } catch {
      return finish(400);
    }
    let source;
    try {
      source = await download(options.source);
    } catch {
      return finish(404);
    }
    try {
      let pipeline = sharp(source);
      if (resize) pipeline = pipeline.resize(resize);
      const webp = await pipeline.webp({ quality: 100 }).toBuffer();
      finish(200, webp, { 'Content-Type': 'image/webp', 'Cache-Control': 'max-age=31536000' });
    } catch {
      finish(400);
    }
  });
  server.keepAliveTimeout = 65000;
  server.listen(options.port, '127.0.0.1');
  return sharp;
}

function describePools(sharp, workers) {
  const cache = sharp.cache();
  return `sharp ${sharp.versions.sharp} (libvips ${sharp.versions.vips}): ${workers} process(es), each with ` +
    `libvips concurrency ${sharp.concurrency()} threads per image, libuv pool ` +
    `${process.env.UV_THREADPOOL_SIZE || 4} (images at once), SIMD ${sharp.simd()}, operation cache ` +
    `${cache.memory.max} MB / ${cache.items.max} items; ${os.availableParallelism()} CPUs available`;
}

const options = parseArgs(process.argv.slice(2));
if (options.workers > 1 && cluster.isPrimary) {
  let stopping = false;
  for (let i = 0; i < options.workers; i++) cluster.fork();
  cluster.on('exit', (worker, code, signal) => {
    if (!stopping) console.error(`worker ${worker.process.pid} ended (${signal || code})`);
  });
  const stop = () => {
    stopping = true;
    for (const worker of Object.values(cluster.workers)) worker.process.kill('SIGTERM');
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
} else {
  const sharp = serve(options);
  if (cluster.isPrimary || cluster.worker.id === 1) console.error(describePools(sharp, options.workers));
}
