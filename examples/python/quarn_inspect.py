"""Inspects a MediaWiki SQL dump and imports it into git through libquarn's C interface.
Usage: quarn_inspect.py DUMP WIKI_DIR [LIBRARY]  (or set QUARN_LIBRARY; default libquarn.so.1)"""
import ctypes, os, sys

dump, wiki_dir = sys.argv[1].encode(), sys.argv[2].encode()
lib = ctypes.CDLL(sys.argv[3] if len(sys.argv) > 3 else os.environ.get("QUARN_LIBRARY", "libquarn.so.1"))
lib.quarn_version.restype = lib.quarn_last_error.restype = lib.quarn_inspect_dump_json.restype = ctypes.c_char_p
Progress = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p)
lib.quarn_import_file.argtypes = [ctypes.c_char_p, ctypes.c_char_p, Progress]

print("quarn", lib.quarn_version().decode())
print(lib.quarn_inspect_dump_json(dump).decode(), flush=True)
# The callback object must outlive the call: ctypes frees its C trampoline with it.
on_progress = Progress(lambda pages, revisions, title: print(
    f"{revisions} revisions, {pages} pages: {title.decode(errors='replace')}", file=sys.stderr))
if lib.quarn_import_file(dump, wiki_dir, on_progress) != 0:
    sys.exit("quarn: " + lib.quarn_last_error().decode(errors="replace"))
