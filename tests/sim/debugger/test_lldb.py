"""lldb, a client that writes thread ids with leading zeros, connects, steps and continues."""
import re
import subprocess

from conftest import RUN_TIMEOUT


def lldb(elf, port, commands):
    args = ["lldb", "--batch", "--no-lldbinit", "-o", f"gdb-remote 127.0.0.1:{port}"]
    for c in commands:
        args += ["-o", c]
    done = subprocess.run(args + [elf], capture_output=True, text=True, timeout=RUN_TIMEOUT)
    return done.stdout + done.stderr


def test_lldb_steps_continues_and_detaches(paths, panel):
    p = panel("--seconds", "1")
    out = lldb(paths["image"], p.port, [
        "breakpoint set --name hmi_TimerTrigger", "continue", "register read pc", "thread step-inst",
        "register read pc", "continue", "expression g_TimerTicksCount", "breakpoint delete --force",
        "process detach"])
    assert "lost connection" not in out, out
    assert "stop reason = instruction step into" in out, out
    assert out.count("stop reason = breakpoint 1.1") == 2, out
    pcs = [int(v, 16) for v in re.findall(r"^\s*pc = (0x[0-9a-f]+)", out, re.M)]
    assert len(pcs) == 2 and pcs[1] > pcs[0], out
    ticks = re.search(r"\(volatile uint32_t\) \$\d+ = (\d+)", out)
    assert ticks and int(ticks.group(1)) >= 1, out
    status, stdout, _ = p.finish()
    assert status == 0 and "virtual time  1.000000 s" in stdout, (out, stdout)
