#!/usr/bin/env python3
"""VelkDelay inside Ardour 7, run headless through ardour7-lua on the Dummy backend at 48 kHz.

For each row of SETTINGS: a session with one stereo track playing an impulse, the plug-in inserted and
set (or given a factory preset from Ardour's preset list), rendered with Ardour's exporter and checked against the echoes' closed forms; then saved, reopened in
a fresh ardour7-lua process and rendered again, which must give the same samples.

With --presets (VST3), every factory preset is first chosen from Ardour's preset list, as from its menu,
and must load, return and show its values in Ardour's controls.

usage: ardour_session_test.py --format vst3|lv2 --bundle PATH [--presets DIR] [--work DIR] [--keep]
                              [--preload LIB ...]

Exits 77 (a CTest skip) when Ardour's Lua session tool is not installed.
"""

import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
RATE = 48000
LENGTH = 72000  # samples rendered: 1.5 s
IMPULSE_AT = 4800  # 0.1 s: later than any parameter glide could last
AMPLITUDES = (0.5, 0.25)  # left, right: different, so a swapped or summed channel shows
LV2_URI = "https://velk.audio/plugins/velkdelay"

# Each row sets the plug-in through Ardour as a user would; "delay" is the echo spacing in samples it must
# produce. Times are chosen so the spacing is a whole number of samples (the line is read with linear
# interpolation, so a fractional delay would spread every echo over two samples). A row with a "preset"
# loads that factory preset from Ardour's preset list instead (LV2 only: the VST3 presets are files hosts
# find in their own folders), and "params" are then the preset's values, for the expected echoes. In a row
# with "reset", the LV2 build is then reset from Ardour ("Reset Plugin") and must sound as the defaults do.
SETTINGS = [
    {"name": "ms", "tempo": None, "delay": 12000, "reset": True,
     "params": {"delayTime": 250.0, "feedback": 0.4, "mix": 0.3, "outputGain": -6.0}},
    # "1/8 ." at 100 BPM is 450 ms; at the 120 BPM the plug-in falls back to it would be 375 ms.
    {"name": "beats", "tempo": 100.0, "delay": 21600,
     "params": {"delayMode": 1, "delayBeats": 7, "feedback": 0.6, "mix": 0.7, "outputGain": 2.0}},
    # "1/4" follows the session's 96 BPM: 625 ms.
    {"name": "preset", "tempo": 96.0, "delay": 30000, "preset": "Quarter Echo", "formats": ("lv2",),
     "params": {"delayMode": 1, "delayBeats": 2, "feedback": 0.35, "mix": 0.3, "outputGain": 0.0}},
]

# What Ardour's preset list must hold for the LV2 build: the plug-in's one program and the factory presets.
LV2_PRESETS = {"Default", "Slapback", "Quarter Echo", "Dotted Eighth", "Ping-Pong Wide", "Ambient Wash"}

# The factory presets' values (as scripts/make-presets.sh sets them; what it leaves alone stays at its
# default). The VST3 build's presets are the files in presets/, which Ardour finds in
# ~/.vst3/presets/Velk/VelkDelay/; with one program the VST3 offers no program of its own to choose, so
# Ardour's list holds exactly these, and choosing each must load it and return.
VST3_PRESETS = {
    "Slapback": {"delayTime": 110.0, "feedback": 0.1, "mix": 0.35},
    "Quarter Echo": {"delayMode": 1, "delayBeats": 2, "feedback": 0.35, "mix": 0.3},
    "Dotted Eighth": {"delayMode": 1, "delayBeats": 7, "feedback": 0.45, "mix": 0.35},
    "Ping-Pong Wide": {"delayMode": 1, "delayBeats": 3, "feedback": 0.5, "mix": 0.4, "pingPong": 1},
    "Ambient Wash": {"delayTime": 780.0, "feedback": 0.82, "mix": 0.5, "outputGain": -3.0},
}

DEFAULTS = {"delayTime": 500.0, "delayMode": 0, "delayBeats": 2, "feedback": 0.5, "mix": 0.5,
            "outputGain": 0.0, "pingPong": 0}

# The VST3 parameter order as the plug-in lists it (Bypass, the VST3 client's own, comes last).
VST3_ORDER = ["delayTime", "delayMode", "delayBeats", "feedback", "mix", "outputGain", "pingPong"]

# The LV2 build's parameters are control ports in the same order, after the three control ports of the
# host's own (latency, free-wheeling, enabled); Ardour numbers control ports from 0 and shows each in its
# port's unit: milliseconds, feedback and mix in percent, decibels.
LV2_FIRST_PARAMETER = 3
LV2_PORT_SCALE = {"feedback": 100.0, "mix": 100.0}


def port_value(param, value):
    """The value Ardour shows and sets on the LV2 build's port for a parameter's plain value."""
    return value * LV2_PORT_SCALE.get(param, 1.0)


def check_lv2_controls(lines, tag, wanted, what):
    """Ardour's controls, read back with the given tag, against the parameters' plain values."""
    shown = dict(l.split(" ") for l in lines_with(lines, "VELK " + tag))
    for index, param in enumerate(VST3_ORDER):
        want = port_value(param, dict(DEFAULTS, **wanted)[param])
        if str(index) not in shown or abs(float(shown[str(index)]) - want) > 1e-3:
            raise Failure("%s, Ardour shows %s as %s, wanted %g" % (what, param, shown.get(str(index)), want))


def normalised(param, value):
    """The 0..1 value Ardour hands a JUCE VST3 for a plain value (JUCE's ranges, skew included)."""
    if param == "delayTime":
        return ((value - 1.0) / 1999.0) ** 0.3
    if param == "feedback":
        return value / 0.95
    if param == "outputGain":
        return (value + 12.0) / 18.0
    if param == "delayBeats":
        return value / 10.0
    return float(value)


def expected_impulse_response(row):
    """{sample index: expected value per unit of input} for an impulse at IMPULSE_AT."""
    p = dict(DEFAULTS, **row["params"])
    theta = p["mix"] * math.pi / 2
    gain = 10.0 ** (p["outputGain"] / 20.0)
    response = {IMPULSE_AT: math.cos(theta) * gain}
    k = 1
    while IMPULSE_AT + k * row["delay"] < LENGTH:
        response[IMPULSE_AT + k * row["delay"]] = math.sin(theta) * p["feedback"] ** (k - 1) * gain
        k += 1
    return response


# --- WAV files (float or 24-bit; the stdlib's wave module reads no float) -----------------------------

def wav_layout(data):
    """(format tag, channels, bits, offset of the sample data, its size) of a RIFF/WAVE image."""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = pos + 8
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, body)
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID
                tag = struct.unpack_from("<H", data, body + 24)[0]
            fmt = (tag, channels, bits, rate)
        elif cid == b"data":
            if fmt is None:
                raise ValueError("data before fmt")
            return fmt[0], fmt[1], fmt[2], fmt[3], body, min(size, len(data) - body)
        pos = body + size + (size & 1)
    raise ValueError("no data chunk")


def read_wav(path):
    """Returns (rate, [channel sample lists])."""
    with open(path, "rb") as f:
        data = f.read()
    tag, channels, bits, rate, offset, size = wav_layout(data)
    if tag == 3 and bits == 32:
        values = struct.unpack_from("<%df" % (size // 4), data, offset)
    elif tag == 1 and bits == 24:
        raw = data[offset:offset + size - size % 3]
        values = [int.from_bytes(raw[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(raw), 3)]
    else:
        raise ValueError("%s: unsupported WAV format %d/%d bits" % (path, tag, bits))
    return rate, [list(values[c::channels]) for c in range(channels)]


def write_impulse(path, amplitude):
    """Puts one sample of `amplitude` at IMPULSE_AT into a silent float WAV Ardour wrote, in place, so
    its header (and whatever Ardour keeps about the file) stays as it was."""
    with open(path, "r+b") as f:
        data = f.read()
        tag, channels, bits, _, offset, size = wav_layout(data)
        if (tag, channels, bits) != (3, 1, 32) or size < 4 * (IMPULSE_AT + 1):
            raise ValueError("%s: expected a mono float WAV of the region's length" % path)
        f.seek(offset + 4 * IMPULSE_AT)
        f.write(struct.pack("<f", amplitude))


# --- Ardour ------------------------------------------------------------------------------------------

LUA_PROLOGUE = """
AudioEngine:set_backend ("None (Dummy)", "", "")
local function check (ok, what) if not ok then error (what) end end
local function ports_to_master (track)
  -- Headless auto-connect is unreliable; wire the track to the master bus ourselves.
  local master = Session:master_out ()
  for i = 0, 1 do
    local out = track:output ():audio (i)
    out:disconnect_all ()
    check (out:connect (master:input ():audio (i):name ()) == 0, "connecting " .. out:name ())
  end
  -- Left and right must reach the file untouched.
  track:panner_shell ():set_bypassed (true)
  master:panner_shell ():set_bypassed (true)
end
local function render (folder)
  local e = Session:simple_export ()
  check (e:set_preset ("%(preset)s"), "export preset")
  e:set_folder (folder)
  e:set_name ("render")
  e:set_range (0, %(length)d)
  check (e:run_export (), "export")
  e = nil
end
local function read_params (proc, tag, first, count)
  for i = 0, count - 1 do
    print ("VELK " .. tag .. " " .. i .. " " .. string.format ("%%.9g", ARDOUR.LuaAPI.get_processor_param (proc, first + i, true)))
  end
end
local function finish ()
  -- Lua must hold no route or processor when the session goes, or its collector frees them later.
  collectgarbage ()
  close_session ()
  print ("VELK closed")
end
"""

LUA_CREATE = """
check (create_session ("%(session)s", "%(name)s", %(rate)d), "create session")
check (Session:nominal_sample_rate () == %(rate)d, "sample rate")
local tracks = Session:new_audio_track (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, false)
local track = tracks:front ()
tracks = nil
-- lua has no import: bounce silence into a region of the right length; its files get the signal later.
local region = track:bounce_range (0, %(length)d, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (),
                                   false, "signal", false)
check (region and not region:isnil (), "bounce")
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
local audio = region:to_audioregion ()
for i = 0, audio:n_channels () - 1 do
  print ("VELK source " .. i .. " " .. region:source (i):to_filesource ():path ())
end
audio = nil; region = nil
ports_to_master (track)
track = nil
%(tempo)s
check (Session:save_state ("", false, false, false, false, false) == 0, "save")
finish ()
"""

LUA_SET_TEMPO = """
local map = Temporal.TempoMap.fetch_writable ()
map:set_tempo (Temporal.Tempo (%(bpm)s, %(bpm)s, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (map)
map = nil
"""

LUA_INSERT_AND_RENDER = """
check (load_session ("%(session)s", "%(name)s"), "load session")
print ("VELK tempo " .. Temporal.TempoMap.read ():quarters_per_minute_at (Temporal.timepos_t (0)))
local track = Session:route_by_name ("Signal")
check (not track:isnil (), "track")
local proc = ARDOUR.LuaAPI.new_plugin (Session, "%(plugin)s", ARDOUR.PluginType.%(type)s, "")
check (not proc:isnil (), "plug-in %(plugin)s not found")
print ("VELK plugin " .. proc:to_insert ():plugin (0):get_info ().path)
print ("VELK category " .. proc:to_insert ():plugin (0):get_info ().category)
check (track:add_processor_by_index (proc, 0, nil, true) == 0, "insert")
%(read_inserted)s
%(set_params)s
%(read_set)s
proc = nil; track = nil
render ("%(export)s")
check (Session:save_state ("", false, false, false, false, false) == 0, "save")
finish ()
"""

# VST3: Ardour's controls are the plug-in's normalised values.
LUA_SET_VST3 = """
check (ARDOUR.LuaAPI.set_processor_param (proc, %(index)d, %(value).17g), "set %(param)s")
"""

# Ardour's controls of the plug-in's parameters as it shows them, each printed with a tag.
LUA_READ_PARAMS = """
for i = 0, %(count)d - 1 do
  print ("VELK %(tag)s " .. i .. " " .. string.format ("%%.9g", ARDOUR.LuaAPI.get_processor_param (proc, %(first)d + i, true)))
end
"""

# A factory preset picked from Ardour's preset list by its label, as a user picks it from the menu.
LUA_LOAD_PRESET = """
do
  local plugin = proc:to_insert ():plugin (0)
  for p in plugin:get_info ():get_presets (false):iter () do print ("VELK listed " .. p.label) end
  local preset = plugin:preset_by_label ("%(preset)s")
  check (preset, "no preset %(preset)s in Ardour's list")
  print ("VELK preset " .. preset.uri)
  check (plugin:load_preset (preset), "load preset %(preset)s")
  plugin = nil; preset = nil
end
"""

# Every factory preset chosen in turn from Ardour's list, as from its preset menu, each value read back
# through Ardour's controls. The log is flushed before each load, so a load that never returns shows.
LUA_LOAD_EVERY_PRESET = """
check (load_session ("%(session)s", "%(name)s"), "load session")
do
  local track = Session:route_by_name ("Signal")
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "VelkDelay", ARDOUR.PluginType.VST3, "")
  check (not proc:isnil (), "plug-in VelkDelay not found")
  print ("VELK plugin " .. proc:to_insert ():plugin (0):get_info ().path)
  check (track:add_processor_by_index (proc, 0, nil, true) == 0, "insert")
  local plugin = proc:to_insert ():plugin (0)
  for p in plugin:get_info ():get_presets (false):iter () do print ("VELK listed " .. p.label) end
  for _, label in ipairs ({ %(labels)s }) do
    local preset = plugin:preset_by_label (label)
    check (preset, "no preset " .. label .. " in Ardour's list")
    print ("VELK loading " .. label)
    io.stdout:flush ()
    check (plugin:load_preset (preset), "load preset " .. label)
    for i = 0, %(count)d - 1 do
      print ("VELK value " .. label .. "|" .. i .. "|"
             .. string.format ("%%.9g", ARDOUR.LuaAPI.get_processor_param (proc, i, true)))
    end
    preset = nil
  end
  plugin = nil; proc = nil; track = nil
end
finish ()
"""

LUA_RENDER_AGAIN = """
check (load_session ("%(session)s", "%(name)s"), "load session")
do
  local proc = Session:route_by_name ("Signal"):nth_plugin (0)
  check (not proc:isnil (), "no plug-in on the reopened track")
  read_params (proc, "param", %(first)d, %(count)d)
  proc = nil
end
render ("%(export)s")
%(reset)s
finish ()
"""

# "Reset Plugin" from the plug-in's context menu: every control back to its default, and the plug-in with
# them; saved, to be rendered by a fresh process (the plug-in's delay lines still ring from the render
# just made).
LUA_RESET = """
do
  local proc = Session:route_by_name ("Signal"):nth_plugin (0)
  check (proc:to_insert ():reset_parameters_to_default (), "reset")
  read_params (proc, "reset", %(first)d, %(count)d)
  proc = nil
end
-- A musician's next click comes many process cycles later; the plug-in takes the ports' new values in the
-- first of them, and saves them with its state only after it.
ARDOUR.LuaAPI.usleep (300000)
check (Session:save_state ("", false, false, false, false, false) == 0, "save")
"""

EXPORT_FORMAT_ID = "6a0d3a52-4c1e-4a47-9c39-5e1f0e7a0001"
EXPORT_PRESET_ID = "6a0d3a52-4c1e-4a47-9c39-5e1f0e7a0002"

EXPORT_FORMAT = """<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Velk test float" id="%s" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
""" % EXPORT_FORMAT_ID

EXPORT_PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="Velk test float">
  <ExportFormat id="%s"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""" % (EXPORT_PRESET_ID, EXPORT_FORMAT_ID)

# What our build prints when something is wrong inside it: sanitizer reports, and in Debug JUCE's
# assertions and leak checks (which only print), as the rest of the suite treats them.
FAULT_REPORT = re.compile(r"ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|"
                          r"JUCE Assertion failure|Leaked objects detected")


class Failure(Exception):
    pass


class Ardour:
    def __init__(self, lua_tool, work, env, timeout):
        self.lua_tool, self.work, self.env, self.timeout = lua_tool, work, env, timeout
        self.count = 0
        self.seconds = 0.0

    def run(self, label, body, values):
        """Runs one ardour7-lua process on a generated script; returns its stdout lines."""
        self.count += 1
        script = os.path.join(self.work, "%02d-%s.lua" % (self.count, label))
        with open(script, "w") as f:
            f.write(LUA_PROLOGUE % values + body % values)
        started = time.monotonic()
        try:
            done = subprocess.run([self.lua_tool, script], env=self.env, cwd=self.work, timeout=self.timeout,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
        except subprocess.TimeoutExpired as e:
            # What it printed before it stopped (bytes here, whatever text=True asked for).
            printed = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else e.stdout or ""
            raise Failure("%s: ardour7-lua did not finish in %d s\n%s" % (label, self.timeout, printed))
        self.seconds += time.monotonic() - started
        output = done.stdout + done.stderr
        with open(script[:-4] + ".log", "w") as f:
            f.write(output)
        fault = FAULT_REPORT.search(output)
        if done.returncode != 0 or "VELK closed" not in done.stdout or fault:
            excerpt = output[fault.start():][:8000] if fault else output[-6000:]
            raise Failure("%s: ardour7-lua failed (exit code %d, script %s):\n%s"
                          % (label, done.returncode, script, excerpt))
        return done.stdout.splitlines()


def lines_with(lines, tag):
    return [l[len(tag) + 1:] for l in lines if l.startswith(tag + " ")]


def rendered(folder):
    files = [f for f in os.listdir(folder) if f.endswith(".wav")] if os.path.isdir(folder) else []
    if len(files) != 1:
        raise Failure("expected one WAV in %s, found %s" % (folder, files))
    rate, channels = read_wav(os.path.join(folder, files[0]))
    if rate != RATE or len(channels) != 2 or len(channels[0]) < LENGTH:
        raise Failure("%s: %d Hz, %d channels, %d frames; wanted %d Hz stereo of %d frames"
                      % (files[0], rate, len(channels), len(channels[0]) if channels else 0, RATE, LENGTH))
    return [c[:LENGTH] for c in channels]


def check_echoes(row, channels):
    """Every sample against the closed form: the dry impulse, the echoes and silence everywhere else."""
    response = expected_impulse_response(row)
    problems = []
    for c, (samples, amplitude) in enumerate(zip(channels, AMPLITUDES)):
        for i, value in enumerate(samples):
            want = amplitude * response.get(i, 0.0)
            if abs(value - want) > 2e-6 + 1e-5 * abs(want):
                problems.append("channel %d sample %d (%.4f s): %.7f, expected %.7f"
                                % (c, i, i / RATE, value, want))
    if problems:
        raise Failure("%s: %d samples off the closed form, first ones:\n  %s"
                      % (row["name"], len(problems), "\n  ".join(problems[:12])))


def prepare_config(args, root):
    """A private Ardour set-up: its own config, cache and home, seeing only our bundle."""
    env = dict(os.environ)
    for var in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"):
        env[var] = os.path.join(root, var.lower())
        os.makedirs(env[var], exist_ok=True)
    bundle = os.path.abspath(args.bundle)
    # Ardour 7.3's AVX-512 mixing routine writes past its export buffer (fixed in Ardour 8.5): mask the
    # feature out of the CPU flags Ardour detects, or the heap gets corrupted in some runs.
    env["ARDOUR_FPU_FLAGS"] = "95"
    env["LV2_PATH"] = os.path.dirname(bundle) if args.format == "lv2" else os.path.join(root, "no-lv2")
    env.pop("LV2_PATH_EXTRA", None)
    config = args.config_dir = os.path.join(env["XDG_CONFIG_HOME"], "ardour7")
    os.makedirs(os.path.join(config, "export"), exist_ok=True)
    vst3_path = os.path.dirname(bundle) if args.format == "vst3" else os.path.join(root, "no-vst3")
    with open(os.path.join(config, "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                '    <Option name="plugin-path-vst3" value="%s"/>\n  </Config>\n</Ardour>\n' % vst3_path)
    with open(os.path.join(config, "export", "velk-test.format"), "w") as f:
        f.write(EXPORT_FORMAT)
    with open(os.path.join(config, "export", "velk-test.preset"), "w") as f:
        f.write(EXPORT_PRESET)
    if args.preload:
        env["LD_PRELOAD"] = ":".join(args.preload)
        # Ardour itself leaks at exit; only our instrumented module's errors matter here. Last, so it wins
        # over the suite's own setting.
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS", ""), "detect_leaks=0") if o)
    return env


def scan_vst3(args, env, lua_tool):
    """Ardour scans VST3 bundles out of process with its own scanner, which fills the plug-in cache."""
    libdir = "/usr/lib/ardour7"
    try:
        with open(lua_tool, errors="replace") as f:
            found = re.search(r"exec\s+(\S+)/luasession", f.read())
            if found:
                libdir = found.group(1)
    except OSError:
        pass
    scanner = os.path.join(libdir, "ardour-vst3-scanner")
    scan_env = dict(env, LD_LIBRARY_PATH=libdir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else ""))
    done = subprocess.run([scanner, "-f", "-v", os.path.abspath(args.bundle)], env=scan_env, timeout=120,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    output = done.stdout + done.stderr
    if done.returncode != 0 or "<VST3Info" not in output or FAULT_REPORT.search(output):
        raise Failure("ardour-vst3-scanner failed (%d):\n%s" % (done.returncode, output[-4000:]))
    print("scan: %s" % re.search(r"<VST3Info[^>]*>", output).group(0))


def check_loaded_bundle(args, lines):
    """The plug-in Ardour instantiated must come from the bundle under test, not from an installed copy."""
    bundle = os.path.abspath(args.bundle) + os.sep
    if args.format == "vst3":
        path = os.path.abspath(lines_with(lines, "VELK plugin")[0])
        if not path.startswith(bundle):
            raise Failure("Ardour loaded %s, not the bundle under test" % path)
        return
    # Ardour names no path for an LV2 plug-in; its scan log records the bundle lilv found it in.
    log = os.path.join(args.config_dir, "plugin_metadata", "scan_log")
    with open(log, errors="replace") as f:
        entries = re.findall(r'<PluginScanLogEntry type="LV2" path="([^"]*)" scan-log="([^"]*)"', f.read())
    bundles = {b for uri, text in entries if uri == LV2_URI for b in re.findall(r"Bundle: file://([^&\s]+)", text)}
    if bundles != {bundle}:
        raise Failure("Ardour's LV2 scan found %s, wanted only %s" % (sorted(bundles), bundle))


def run_row(ardour, args, root, row):
    session = os.path.join(root, "session-" + row["name"])
    name = "velk-" + row["name"]
    values = {"session": session, "name": name, "rate": RATE, "length": LENGTH, "preset": EXPORT_PRESET_ID,
              "tempo": LUA_SET_TEMPO % {"bpm": row["tempo"]} if row["tempo"] else ""}
    lines = ardour.run(row["name"] + "-create", LUA_CREATE, values)
    sources = lines_with(lines, "VELK source")
    if len(sources) != 2:
        raise Failure("expected two source files, Ardour listed %s" % sources)
    for line, amplitude in zip(sorted(sources), AMPLITUDES):
        write_impulse(line.split(" ", 1)[1], amplitude)

    lv2 = args.format == "lv2"
    first_param = LV2_FIRST_PARAMETER if lv2 else 0
    reads = {tag: LUA_READ_PARAMS % {"tag": tag, "first": first_param, "count": len(VST3_ORDER)} if lv2 else ""
             for tag in ("inserted", "set")}
    if "preset" in row:
        setters = LUA_LOAD_PRESET % {"preset": row["preset"]}
        plugin, kind = LV2_URI, "LV2"
    elif not lv2:
        setters = "".join(LUA_SET_VST3 % {"index": VST3_ORDER.index(p), "value": normalised(p, v), "param": p}
                          for p, v in row["params"].items())
        plugin, kind = "VelkDelay", "VST3"
    else:
        setters = "".join(LUA_SET_VST3 % {"index": LV2_FIRST_PARAMETER + VST3_ORDER.index(p),
                                          "value": port_value(p, v), "param": p}
                          for p, v in row["params"].items())
        plugin, kind = LV2_URI, "LV2"
    first = os.path.join(root, "render-%s-1" % row["name"])
    lines = ardour.run(row["name"] + "-render", LUA_INSERT_AND_RENDER,
                       dict(values, plugin=plugin, type=kind, set_params=setters, export=first,
                            read_inserted=reads["inserted"], read_set=reads["set"]))
    if lv2:
        # Ardour shows the plug-in's values from the moment it is added, follows a preset and files the
        # plug-in with the delays.
        check_lv2_controls(lines, "inserted", {}, "%s: inserted" % row["name"])
        check_lv2_controls(lines, "set", row["params"],
                           "%s: after %s" % (row["name"], "the preset" if "preset" in row else "setting it"))
        category = lines_with(lines, "VELK category")[0]
        if category != "Delay":
            raise Failure("Ardour files the LV2 build under \"%s\", not \"Delay\"" % category)
    tempo = float(lines_with(lines, "VELK tempo")[0])
    if abs(tempo - (row["tempo"] or 120.0)) > 1e-9:
        raise Failure("session tempo is %g BPM, wanted %g" % (tempo, row["tempo"] or 120.0))
    check_loaded_bundle(args, lines)
    if "preset" in row:
        listed = set(lines_with(lines, "VELK listed"))
        if listed != LV2_PRESETS:
            raise Failure("Ardour lists the presets %s, wanted %s" % (sorted(listed), sorted(LV2_PRESETS)))
        print("%s: Ardour lists %s; loaded %s" % (row["name"], ", ".join(sorted(listed)),
                                                 lines_with(lines, "VELK preset")[0]))
    before = rendered(first)
    check_echoes(row, before)

    again = os.path.join(root, "render-%s-2" % row["name"])
    reset = os.path.join(root, "render-%s-reset" % row["name"])
    lines = ardour.run(row["name"] + "-reopen", LUA_RENDER_AGAIN,
                       dict(values, export=again, first=first_param, count=len(VST3_ORDER),
                            reset=LUA_RESET % {"first": first_param, "count": len(VST3_ORDER)}
                            if lv2 and row.get("reset") else ""))
    if lv2:
        check_lv2_controls(lines, "param", row["params"], "%s: reopened" % row["name"])
    if lv2 and row.get("reset"):
        check_lv2_controls(lines, "reset", {}, "%s: after Reset Plugin" % row["name"])
        lines = ardour.run(row["name"] + "-reset", LUA_RENDER_AGAIN,
                           dict(values, export=reset, first=first_param, count=len(VST3_ORDER), reset=""))
        check_lv2_controls(lines, "param", {}, "%s: reset and reopened" % row["name"])
        check_echoes({"name": row["name"] + " reset", "params": {}, "delay": 24000}, rendered(reset))
    if not lv2:
        shown = dict(l.split(" ") for l in lines_with(lines, "VELK param"))
        for index, param in enumerate(VST3_ORDER):
            want = normalised(param, dict(DEFAULTS, **row["params"])[param])
            if abs(float(shown[str(index)]) - want) > 1e-6:
                raise Failure("%s: reopened, Ardour shows %s as %s, set to %.9g"
                              % (row["name"], param, shown[str(index)], want))
    after = rendered(again)
    for c in range(2):
        if before[c] != after[c]:
            i = next(i for i, (a, b) in enumerate(zip(before[c], after[c])) if a != b)
            raise Failure("%s: the reopened session renders differently: channel %d sample %d: %r, before %r"
                          % (row["name"], c, i, after[c][i], before[c][i]))
    print("%s: %s, %d echoes every %d samples, same after reopening%s%s"
          % (row["name"], ", ".join("%s=%g" % kv for kv in row["params"].items()),
             len(expected_impulse_response(row)) - 1, row["delay"],
             "; Ardour's controls showed the defaults on insert and these values after %s and after reopening"
             % ("the preset" if "preset" in row else "setting them") if lv2 else "",
             "; Reset Plugin showed the defaults and sounded as they do" if lv2 and row.get("reset") else ""))


def load_every_vst3_preset(ardour, args, root):
    """Ardour's list holds the factory presets; each one chosen from it loads, returns, and shows its
    values in Ardour's controls (the list is walked twice, so each preset replaces a different one)."""
    session = os.path.join(root, "session-presets")
    values = {"session": session, "name": "velk-presets", "rate": RATE, "length": LENGTH,
              "preset": EXPORT_PRESET_ID, "tempo": ""}
    ardour.run("presets-create", LUA_CREATE, values)
    presets_dir = os.path.join(ardour.env["HOME"], ".vst3", "presets", "Velk", "VelkDelay")
    os.makedirs(presets_dir, exist_ok=True)
    for label in VST3_PRESETS:
        shutil.copy(os.path.join(args.presets, label + ".vstpreset"), presets_dir)
    order = list(VST3_PRESETS) * 2
    lines = ardour.run("presets-load", LUA_LOAD_EVERY_PRESET,
                       dict(values, labels=", ".join('"%s"' % l for l in order), count=len(VST3_ORDER)))
    check_loaded_bundle(args, lines)
    listed = set(lines_with(lines, "VELK listed"))
    if listed != set(VST3_PRESETS):
        raise Failure("Ardour lists the VST3 presets %s, wanted %s" % (sorted(listed), sorted(VST3_PRESETS)))
    shown = [l.split("|") for l in lines_with(lines, "VELK value")]
    if len(shown) != len(order) * len(VST3_ORDER):
        raise Failure("expected %d values read back, Ardour gave %d" % (len(order) * len(VST3_ORDER), len(shown)))
    for row, (label, index, value) in enumerate(shown):
        if label != order[row // len(VST3_ORDER)]:
            raise Failure("values read back out of order: %s where %s was loaded" % (label, order[row // len(VST3_ORDER)]))
        param = VST3_ORDER[int(index)]
        want = normalised(param, dict(DEFAULTS, **VST3_PRESETS[label])[param])
        if abs(float(value) - want) > 1e-6:
            raise Failure("after choosing %s Ardour shows %s as %s, the preset holds %.9g"
                          % (label, param, value, want))
    print("presets: Ardour lists %s; each loaded twice and shown with its %d values"
          % (", ".join(sorted(listed)), len(VST3_ORDER)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--format", choices=("vst3", "lv2"), required=True)
    parser.add_argument("--bundle", required=True, help="the built VelkDelay.vst3 or VelkDelay.lv2")
    parser.add_argument("--work", help="folder for sessions and renders (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--preload", action="append", default=[], help="library to preload into Ardour")
    parser.add_argument("--timeout", type=int, default=120, help="seconds allowed per Ardour process")
    parser.add_argument("--presets", help="folder of the factory .vstpreset files, whose loading is tested (VST3)")
    args = parser.parse_args()

    lua_tool = shutil.which(os.environ.get("VELK_ARDOUR_LUA", "ardour7-lua"))
    if not lua_tool:
        print("SKIP: ardour7-lua (Debian package ardour) is not installed")
        return SKIP
    if not os.path.isdir(args.bundle):
        print("no bundle at %s" % args.bundle)
        return 1

    root = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="velk-daw-")
    if args.work:
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
    started = time.monotonic()
    ardour = None
    try:
        env = prepare_config(args, root)
        if args.format == "vst3":
            scan_vst3(args, env, lua_tool)
        ardour = Ardour(lua_tool, root, env, args.timeout)
        if args.format == "vst3" and args.presets:
            load_every_vst3_preset(ardour, args, root)
        for row in SETTINGS:
            if args.format in row.get("formats", ("vst3", "lv2")):
                run_row(ardour, args, root, row)
    except (Failure, ValueError, OSError, subprocess.SubprocessError) as e:
        print("FAIL: %s" % e)
        print("work folder kept: %s" % root)
        return 1
    print("%d Ardour processes, %.1f s in Ardour, %.1f s in all"
          % (ardour.count, ardour.seconds, time.monotonic() - started))
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
