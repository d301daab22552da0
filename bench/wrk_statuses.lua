-- wrk script of the load benchmarks: counts the answers by status over all threads and prints one line,
-- "RESULT <req/s> <p50 ms> <p99 ms> <status:count,...> errors=<n>", for the script that ran wrk to read.
local threads = {}
function setup(thread) threads[#threads + 1] = thread end
function init(args) statuses = {} end
function response(status, headers, body) statuses[status] = (statuses[status] or 0) + 1 end
function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    for s, n in pairs(t:get("statuses")) do total[s] = (total[s] or 0) + n end
  end
  local parts = {}
  for s, n in pairs(total) do parts[#parts + 1] = s .. ":" .. n end
  io.write(string.format("RESULT %.2f %.0f %.0f %s errors=%d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, table.concat(parts, ","),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
