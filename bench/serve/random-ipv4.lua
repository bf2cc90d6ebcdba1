-- wrk: one GET a request for a random IPv4 address, as LOOKUP_PREFIX followed by the address
-- (LOOKUP_PREFIX defaults to /v1/lookup?ip=). Seeded per thread, so that the threads differ.
local prefix = os.getenv("LOOKUP_PREFIX") or "/v1/lookup?ip="
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

function init(args)
  math.randomseed(1000003 * (seed or 1))
end

function request()
  local address = math.random(0, 255) .. "." .. math.random(0, 255) .. "." ..
                  math.random(0, 255) .. "." .. math.random(0, 255)
  return wrk.format("GET", prefix .. address)
end
