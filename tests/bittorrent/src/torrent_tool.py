#!/usr/bin/python3
"""The tests' independent reader and maker of .torrent files, over
python3-libtorrent.

  torrent_tool.py facts FILE...            one block per file: name, piece
                                           length, total size, v1 info hash,
                                           then one "file SIZE PATH" per file
  torrent_tool.py make SOURCE OUT PIECE URL   a v1-only torrent of SOURCE
"""
import os
import sys

import libtorrent as lt


def facts(paths):
    for path in paths:
        info = lt.torrent_info(path)
        print("torrent", path)
        print("name", info.name())
        print("piece_length", info.piece_length())
        print("total_size", info.total_size())
        print("info_hash", str(info.info_hashes().v1))
        files = info.files()
        for i in range(files.num_files()):
            print("file", files.file_size(i), files.file_path(i))


def make(source, out, piece, url):
    storage = lt.file_storage()
    lt.add_files(storage, source)
    creator = lt.create_torrent(storage, int(piece), flags=lt.create_torrent.v1_only)
    creator.add_tracker(url)
    lt.set_piece_hashes(creator, os.path.dirname(os.path.abspath(source)))
    with open(out, "wb") as f:
        f.write(lt.bencode(creator.generate()))


if __name__ == "__main__":
    if sys.argv[1] == "facts":
        facts(sys.argv[2:])
    elif sys.argv[1] == "make":
        make(*sys.argv[2:6])
    else:
        sys.exit("unknown command")
