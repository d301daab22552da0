-- wrk script: cycles through the paths of the file named by SOAK_PATHS (one per line) and counts the
-- answers by status, so that a run can be checked against the status its paths must give.
local paths = {}
for line in io.lines(os.getenv("SOAK_PATHS")) do
  if #line > 0 then paths[#paths + 1] = line end
end
local threads = {}
local counter = 0

function setup(thread)
  thread:set("id", #threads)
  threads[#threads + 1] = thread
end

function init(args)
  statuses = {}
  counter = id
end

function request()
  counter = counter + 1
  return wrk.format("GET", paths[(counter % #paths) + 1])
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do
      total[status] = (total[status] or 0) + count
    end
  end
  local parts = {}
  for status, count in pairs(total) do parts[#parts + 1] = status .. "=" .. count end
  table.sort(parts)
  io.write(string.format("SOAK requests=%d errors=%d p50_ms=%.1f p99_ms=%.1f statuses=%s\n",
    summary.requests, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.timeout, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    table.concat(parts, ",")))
end
