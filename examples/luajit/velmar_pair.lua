-- Pauses and continues two threads of a LuaJIT program through libvelmar.so,
-- called with LuaJIT's FFI.
--
-- A Lua state belongs to one thread at a time, so each worker thread runs a
-- Lua state of its own: it names itself with gettid(), then counts, a step a
-- millisecond, into memory the main state reads. While the pair is suspended
-- both counts stand still; once it is resumed, both move again.
--
-- Usage: luajit velmar_pair.lua [LIBRARY]
-- LIBRARY is the path of libvelmar.so.1; without it, the loader looks for
-- libvelmar.so.1 where it looks for every library. Prints each call and its
-- result; exits 0 only when every step went as shown.

local ffi = require("ffi")

ffi.cdef([[
typedef struct lua_State lua_State;
lua_State *luaL_newstate(void);
void luaL_openlibs(lua_State *L);
int luaL_loadstring(lua_State *L, const char *s);
int lua_pcall(lua_State *L, int nargs, int nresults, int errfunc);
const char *lua_tolstring(lua_State *L, int idx, size_t *len);
void lua_close(lua_State *L);

typedef unsigned long pthread_t;
int pthread_create(pthread_t *thread, const void *attr, void *(*start)(void *), void *arg);
int pthread_join(pthread_t thread, void **result);
int getpid(void);
int usleep(unsigned int microseconds);

typedef struct { volatile int tid; volatile int stop; volatile double count; } velmar_worker;

double _Velmar_GetProcess_(void);
double _Velmar_Discard_(void);
double _Velmar_Open_(double first, double second);
double velmar_suspend(void);
double velmar_resume(void);
]])

-- What each worker's own Lua state runs: it makes the thread's start routine
-- and hands its address back as a string.
local WORKER = [[
local ffi = require("ffi")
ffi.cdef([=[
typedef struct { volatile int tid; volatile int stop; volatile double count; } velmar_worker;
int gettid(void);
int usleep(unsigned int microseconds);
]=])
local start = ffi.cast("void *(*)(void *)", function(argument)
    local self = ffi.cast("velmar_worker *", argument)
    self.tid = ffi.C.gettid()
    while self.stop == 0 do
        self.count = self.count + 1
        ffi.C.usleep(1000)
    end
    return nil
end)
return tostring(ffi.cast("uintptr_t", start)):match("%d+")
]]

local WAIT_MICROSECONDS = 10 * 1000 * 1000

local function start_worker(record)
    local state = ffi.C.luaL_newstate()
    ffi.C.luaL_openlibs(state)
    assert(ffi.C.luaL_loadstring(state, WORKER) == 0 and ffi.C.lua_pcall(state, 0, 1, 0) == 0,
           "the worker's Lua state did not start")
    local address = ffi.string(ffi.C.lua_tolstring(state, -1, nil))
    local start = ffi.cast("void *(*)(void *)", ffi.cast("uintptr_t", tonumber(address)))
    local thread = ffi.new("pthread_t[1]")
    assert(ffi.C.pthread_create(thread, nil, start, ffi.cast("void *", record)) == 0,
           "pthread_create failed")
    return { state = state, thread = thread[0], record = record }
end

local function eventually(condition)
    for _ = 1, WAIT_MICROSECONDS / 1000 do
        if condition() then
            return true
        end
        ffi.C.usleep(1000)
    end
    return condition()
end

local velmar = ffi.load(arg[1] or "libvelmar.so.1")
local failures = 0

local function show(call, result, expected)
    local good = result == expected
    print(string.format("%-34s = %s%s", call, tostring(result),
                        good and "" or "   (expected " .. tostring(expected) .. ")"))
    if not good then
        failures = failures + 1
    end
end

show("_Velmar_GetProcess_()", velmar._Velmar_GetProcess_(), ffi.C.getpid())
show("velmar_suspend() before any pair", velmar.velmar_suspend(), 0)

local records = ffi.new("velmar_worker[2]")
local workers = { start_worker(records + 0), start_worker(records + 1) }
local first, second = records[0], records[1]
assert(eventually(function() return first.count > 0 and second.count > 0 end),
       "the worker threads never started counting")
print(string.format("threads %d and %d count", first.tid, second.tid))

show(string.format("_Velmar_Open_(%d, %d)", first.tid, second.tid),
     velmar._Velmar_Open_(first.tid, second.tid), 1)
show("velmar_suspend()", velmar.velmar_suspend(), 1)
local before = { first.count, second.count }
ffi.C.usleep(200 * 1000)
print(string.format("while suspended, the counts went from %d, %d to %d, %d",
                    before[1], before[2], first.count, second.count))
if first.count ~= before[1] or second.count ~= before[2] then
    print("FAILED: a suspended thread went on counting")
    failures = failures + 1
end
show("velmar_suspend() again", velmar.velmar_suspend(), 0)

show("velmar_resume()", velmar.velmar_resume(), 1)
if not eventually(function() return first.count > before[1] and second.count > before[2] end) then
    print("FAILED: a resumed thread did not count again")
    failures = failures + 1
end
print(string.format("once resumed, the counts are %d and %d", first.count, second.count))
show("velmar_resume() again", velmar.velmar_resume(), 0)
show("_Velmar_Discard_()", velmar._Velmar_Discard_(), 1)

for _, worker in ipairs(workers) do
    worker.record.stop = 1
    ffi.C.pthread_join(worker.thread, nil)
    ffi.C.lua_close(worker.state)
end
print(failures == 0 and "paused and continued both threads" or "FAILED")
os.exit(failures == 0 and 0 or 1)
