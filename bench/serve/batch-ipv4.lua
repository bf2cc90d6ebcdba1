-- wrk: one POST /v1/lookup a request, each with BATCH_SIZE (default 1,000) random IPv4
-- addresses one a line. The bodies are made once per thread, a few to cycle through.
local size = tonumber(os.getenv("BATCH_SIZE") or "1000")
local bodies = {}
local next_body = 1
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

function init(args)
  math.randomseed(7919 * (seed or 1))
  for b = 1, 16 do
    local lines = {}
    for i = 1, size do
      lines[i] = math.random(0, 255) .. "." .. math.random(0, 255) .. "." ..
                 math.random(0, 255) .. "." .. math.random(0, 255)
    end
    bodies[b] = table.concat(lines, "\n") .. "\n"
  end
end

function request()
  local body = bodies[next_body]
  next_body = next_body % #bodies + 1
  return wrk.format("POST", "/v1/lookup", {["Content-Type"] = "text/plain"}, body)
end
