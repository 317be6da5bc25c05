"""The README's Python example runs as it stands."""

import pathlib
import textwrap

import zlt
from conftest import RATE, make_signal

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def readme_example():
    text = README.read_text(encoding="utf-8")
    section = text.split("## Using the library from Python", 1)[1]
    lines = section.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("    import "))
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line)
    return textwrap.dedent("\n".join(block))


def test_the_readme_example_runs(tmp_path, monkeypatch, capsys):
    signal = make_signal(12.0)  # the example seeks to ten seconds before the end
    zlt.write(tmp_path / "song.zlt", signal, RATE, artist="Someone")
    monkeypatch.chdir(tmp_path)
    exec(compile(readme_example(), "README.md", "exec"), {})
    out = capsys.readouterr().out
    assert "Artist: Someone" in out
    quiet = zlt.info(tmp_path / "quiet.zlt")
    assert quiet.tags["title"] == "Quieter" and quiet.frames == len(signal)
