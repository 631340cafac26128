"""Messages and languages: every message, warning and report line the engine
prints has an English text, shown unless the locale chooses Japanese, that
is unless the first of LC_ALL, LC_MESSAGES and LANG that is set and not
empty begins with "ja".  Under a Japanese locale the texts are the Japanese
ones the engine has always printed.

A table of representative failures, warnings and -Verbose reports runs
through the command line (python -m tolvu), the engine module
(_tolvu.tolvu) and the Python calls under five environments: no Japanese
may appear unless Japanese is chosen, each case's own lines appear in the
language chosen, and environments that choose the same language print the
same text (numbers aside: timings, clock stamps and process ids vary)."""

import re
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import tolvu
from helpers import engine_env, run_tolvu

# Kana, CJK ideographs and full-width forms: what a Japanese text has and an
# English one has not (the ☆ that opens many lines of both is U+2606).
JAPANESE = re.compile("[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]")

# Each environment and whether it chooses Japanese.
ENVS = {
    "LANG=C": ({"LANG": "C"}, False),
    "LANG=en_US.UTF-8": ({"LANG": "en_US.UTF-8"}, False),
    "LANG=ja_JP.UTF-8": ({"LANG": "ja_JP.UTF-8"}, True),
    "LC_ALL=C LANG=ja_JP.UTF-8": ({"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}, False),
    "LC_MESSAGES=ja_JP.UTF-8 LANG=C": ({"LC_MESSAGES": "ja_JP.UTF-8", "LANG": "C"}, True),
}
LOCALE_VARS = ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")

OPEN_CSV = b'a,1\nb,"open\nc,2\n'

SORT_KEY_NO_COMMA = ("☆ Sort key [0] is invalid: a key of lines or fixed-length records is "
                     "start,[length], with a comma!\n",
                     "ソートキー[0]指定不正！\n")
CSV_ERROR_FILE = ("☆ Error file [errdir] is a folder, not a file!\n",
                  "☆エラーファイル[errdir]はフォルダです、ファイルではありません！\n")
OPEN_QUOTE = ("☆ Warning: open.csv: the quote opened at byte offset 6 is never closed, so the last "
              "record runs to the end of the input (bytes from the quote on: 10).\n",
              "☆警告：open.csv：バイトオフセット6で開いた引用符が閉じられていないため、最後のレコードが"
              "入力の終わりまで続きます（引用符からのバイト数：10）。\n")
RELEASE = ("Memory release took [", "メモリ解放がかかった[")
# Lines of a -Verbose run through the temporary file: the options, the key
# checks, the split, the block merge, the release, the counter report.
VERBOSE_EXTERNAL = [
    ("Sort key 1: 0,2\n", "ソートキー1は:0,2\n"),
    ("Sort key 1 (Asc) start byte: 0\n", "ソートキー1(Asc)の開始位置は: 0\n"),
    ("\n--- Split sort with temporary files started.--- ", "\n--- 一時ファイルでの分割ソートは開始します。--- "),
    ("Block 1 sorted and written.\n", "ブロック1 を処理しました！ \n"),
    ("Block buffers filled from the temporary file.\n", "一時ファイル⇒ブロックバッファにデータを埋め込みました。\n"),
    RELEASE,
    ("\n---Fixed-length records---\n", "\n---固定長---\n"),
    ("Calls of the sort comparison function [_cmpList]: ", "ソート比較函数[_cmpList]のコール回数は："),
    ("Sort completed successfully. ", "ソートが正常終了しました。 "),
]
# b.txt (2) runs out before a.txt (1, 3).
VERBOSE_MERGE = [
    ("Input files: 2  file 2 merged - ", "総ブロック数:2  完成ブロック番号：2 - "),
    ("Input files: 2  file 1 merged - ", "総ブロック数:2  完成ブロック番号：1 - "),
    RELEASE,
]
VERBOSE_STDIN = [
    ("Road: standard input (in memory when it fits in one chunk, else temporary file).\n",
     "ソート方法：標準入力（1チャンクに収まればメモリ上、収まらなければ一時ファイル）。\n"),
    ("Block buffer size is [", "ブロックのバッファサイズは["),
    ("Number of sorted records:  2\n", "ソートされたレコード数:  2\n"),
]

# name: (arguments, standard input, [(English, Japanese) lines in order],
#        whether the quiet command prints those lines too).
ENGINE_CASES = {
    "key-without-comma": (["-K", "0", "lines.txt"], b"", [SORT_KEY_NO_COMMA], True),
    "missing-input": (["missing.txt"], b"", [
        ("☆ Failed to stat input file 1 [missing.txt]!\n", "☆入力ファイル1[missing.txt]のstatを参照失敗しました！\n"),
    ], True),
    "csv-error-file": (["-C", "-K", "1", "-E", "errdir", "lines.txt"], b"", [CSV_ERROR_FILE], True),
    "records-left-out": (["-K", "1,2", "-O", "out.txt", "short.txt"], b"", [
        ("☆ Records left out for lack of a sort key: 1 (name an error file with -E to keep them).\n",
         "☆ソートキーが欠けているため出力しなかったレコード：1件（残すには-Eでエラーファイルを指定してください）。\n"),
    ], True),
    "open-quote": (["-C", "-O", "out.csv", "open.csv"], b"", [OPEN_QUOTE], True),
    "external-release-time": (["-W", "1", "-O", "out.txt", "lines.txt"], b"", [RELEASE], False),
    "verbose-external": (["-Verbose", "-W", "1", "-K", "0,2", "-O", "out.txt", "lines.txt"], b"",
                         VERBOSE_EXTERNAL, True),
    "verbose-merge": (["-Verbose", "-M", "-O", "out.txt", "a.txt", "b.txt"], b"", VERBOSE_MERGE, True),
    "verbose-stdin": (["-Verbose", "-O", "out.txt"], b"b\na\n", VERBOSE_STDIN, True),
}


@pytest.fixture
def ws(tmp_path):
    (tmp_path / "lines.txt").write_bytes(b"pear\napple\nfig\n")
    (tmp_path / "short.txt").write_bytes(b"aaaa\nx\nbbbb\n")
    (tmp_path / "open.csv").write_bytes(OPEN_CSV)
    (tmp_path / "a.txt").write_bytes(b"1\n3\n")
    (tmp_path / "b.txt").write_bytes(b"2\n")
    (tmp_path / "errdir").mkdir()
    return tmp_path


def masked(text):
    """The text with its numbers (timings, clock stamps, process ids) made 0,
    with the blanks that pad a number to its column: a timing of 10 ms has
    one blank fewer before it than one of 9 ms."""
    return re.sub(r" *\d+", "0", text)


def check_languages(texts, lines):
    """texts: {environment: standard error}.  No Japanese where it is not
    chosen, the lines in order in the chosen language, and one text per
    language."""
    for env, text in texts.items():
        japanese = ENVS[env][1]
        if not japanese:
            assert not JAPANESE.search(text), (env, text)
        pos = 0
        for line in lines:
            want = line[1] if japanese else line[0]
            found = text.find(want, pos)
            assert found >= 0, (env, want, text)
            pos = found + len(want)
    for japanese in (False, True):
        same = {masked(t) for env, t in texts.items() if ENVS[env][1] == japanese}
        assert len(same) == 1, same


def cli(args, stdin, env, cwd):
    proc = subprocess.run([sys.executable, "-m", "tolvu", *args], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                          env=engine_env(tmpdir=cwd, extra=env), timeout=120)
    return proc.returncode, proc.stderr


def engine(args, stdin, env, cwd):
    res = run_tolvu(args, stdin=stdin, tmpdir=cwd, cwd=cwd, env=env)
    return res.rc, res.msgs


@pytest.mark.parametrize("entry", ["command", "engine"])
@pytest.mark.parametrize("case", ENGINE_CASES)
def test_messages_follow_the_locale(ws, case, entry):
    args, stdin, lines, quiet_too = ENGINE_CASES[case]
    run = cli if entry == "command" else engine
    texts, codes = {}, set()
    for env, (variables, _) in ENVS.items():
        rc, err = run(args, stdin, variables, ws)
        codes.add(rc)
        texts[env] = err.decode()
    assert len(codes) == 1, codes  # the language changes no result
    if entry == "command" and not quiet_too:
        assert set(texts.values()) == {""}
        return
    check_languages(texts, lines)


# ---- the Python calls ------------------------------------------------------

def _sort_verbose(ws):
    tolvu.sort(ws / "lines.txt", ws / "out.txt", keys=["0,2"], memory=1, verbose=True)


# name: (call, the TolvuError or TolvuWarning expected or None for a
#        report on standard error, [(English, Japanese) lines]).
API_CASES = {
    "sort-key-without-comma": (lambda ws: tolvu.sort(ws / "lines.txt", keys=["0"]),
                               tolvu.TolvuError, [SORT_KEY_NO_COMMA]),
    "sort_bytes-key-without-comma": (lambda ws: tolvu.sort_bytes(b"b\na\n", keys=["0"]),
                                     tolvu.TolvuError, [SORT_KEY_NO_COMMA]),
    "is_sorted-key-without-comma": (lambda ws: tolvu.is_sorted(ws / "lines.txt", keys=["0"]),
                                    tolvu.TolvuError, [SORT_KEY_NO_COMMA]),
    "sort-csv-error-file": (lambda ws: tolvu.sort(ws / "lines.txt", ws / "out.txt", csv=True, keys=["1"],
                                                  error_file=ws / "errdir"),
                            tolvu.TolvuError, [(CSV_ERROR_FILE[0].replace("errdir", "{ws}/errdir"),
                                                CSV_ERROR_FILE[1].replace("errdir", "{ws}/errdir"))]),
    "sort-open-quote": (lambda ws: tolvu.sort(ws / "open.csv", ws / "out.csv", csv=True),
                        tolvu.TolvuWarning, [(OPEN_QUOTE[0].replace("open.csv", "{ws}/open.csv"),
                                              OPEN_QUOTE[1].replace("open.csv", "{ws}/open.csv"))]),
    "sort-verbose-external": (_sort_verbose, None, VERBOSE_EXTERNAL),
}


def api_text(call, kind, ws, capfd):
    """What the call said: its exception's message, its warnings' lines or
    its report on standard error."""
    capfd.readouterr()
    if kind is tolvu.TolvuError:
        with pytest.raises(tolvu.TolvuError) as info:
            call(ws)
        return info.value.message + "\n"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call(ws)
    if kind is tolvu.TolvuWarning:
        assert [w.category for w in caught] == [tolvu.TolvuWarning]
        return "".join(str(w.message) + "\n" for w in caught)
    assert caught == []
    return capfd.readouterr().err


@pytest.mark.parametrize("case", API_CASES)
def test_python_calls_follow_the_locale(ws, case, monkeypatch, capfd):
    call, kind, lines = API_CASES[case]
    monkeypatch.setenv("TMPDIR", str(ws))
    lines = [(en.replace("{ws}", str(ws)), ja.replace("{ws}", str(ws))) for en, ja in lines]
    texts = {}
    for env, (variables, _) in ENVS.items():
        for name in LOCALE_VARS:
            monkeypatch.delenv(name, raising=False)
        for name, value in variables.items():
            monkeypatch.setenv(name, value)
        texts[env] = api_text(call, kind, ws, capfd)
    check_languages(texts, lines)


# ---- the message table -------------------------------------------------------

def test_every_japanese_text_of_the_engine_has_an_english_one():
    """The pairs of inc/tl_message.h: every entry has both texts and its
    English one holds no Japanese; no text outside a pair holds Japanese,
    and no source file of the engine or the package prints Japanese of its
    own."""
    root = Path(__file__).resolve().parent.parent
    table = (root / "inc" / "tl_message.h").read_text()
    literal = re.compile(r'"((?:[^"\\]|\\.)*)"')
    entry = r"static (?:const|constexpr) tl_msg (\w+) = \{(.*?)\};"
    pairs = re.findall(entry, table, re.S)
    assert len(pairs) > 100
    for name, body in pairs:
        # The English text ends at the first literal followed by a comma.
        english, comma, japanese = body.partition('",')
        assert comma and literal.findall(japanese), name
        assert not JAPANESE.search(english), name
    outside = re.sub(entry, "", table, flags=re.S)
    outside = re.sub(r"/\*.*?\*/", "", outside, flags=re.S)
    assert not [t for t in literal.findall(outside) if JAPANESE.search(t)]
    sources = [*(root / "src").glob("*.cpp"), *(root / "inc").glob("*.h"), root / "tolvumodule.cpp",
               *(root / "python" / "tolvu").glob("*.py")]
    for path in sources:
        if path.name != "tl_message.h":
            assert not JAPANESE.search(path.read_text()), path
