#!/usr/bin/python3
# A standard BitTorrent peer (python3-libtorrent) on loopback, with DHT,
# local discovery, uTP, UPnP and NAT-PMP off and encryption disabled, so
# it speaks plain BEP 3 only.
#   lt_peer.py seed <dir> <size> <piece length>
#       writes <dir>/swarmed.bin (<size> pseudo-random bytes) and
#       <dir>/swarmed.torrent (v1 only, no tracker) and seeds it; prints
#       "port=", "infohash=", "hashes=", "data=", "torrent=" lines, then
#       "seeding"; runs until killed.
#   lt_peer.py make <dir> <size> <piece length> <announce URL>
#       writes <dir>/swarmed.bin and, with mktorrent, <dir>/swarmed.torrent
#       announcing to the URL; prints "infohash=" and "torrent=" lines.
#   lt_peer.py seed-torrent <dir> <torrent> [upload bytes per second]
#       seeds the torrent's data in <dir>, announcing to its tracker (at
#       most that fast when a rate is given); prints "port=" then
#       "seeding"; runs until killed.
#   lt_peer.py seedmade <dir> <torrent>
#       seeds a torrent made elsewhere (mktorrent) whose data lies in
#       <dir>; prints the same lines as seed.
#   lt_peer.py leech <dir> <torrent> <host> <port> [default-encryption]
#       downloads into <dir> from the one peer named; prints "finished"
#       when complete, then checks the data again itself and prints
#       "recheck ok <pieces>" or "recheck failed <have> <pieces>"; the
#       "cpu-start=" and "cpu-finished=" lines give the process's CPU
#       seconds when it asked for the peer and when it completed.
import os
import random
import subprocess
import sys
import time

import libtorrent as lt


def session(default_encryption):
    settings = {
        'listen_interfaces': '127.0.0.1:0',
        'enable_dht': False,
        'enable_lsd': False,
        'enable_upnp': False,
        'enable_natpmp': False,
        'enable_incoming_utp': False,
        'enable_outgoing_utp': False,
        'enable_incoming_tcp': True,
        'enable_outgoing_tcp': True,
        'allow_multiple_connections_per_ip': True,
        'alert_mask': (lt.alert.category_t.error_notification | lt.alert.category_t.status_notification |
                       lt.alert.category_t.peer_notification | lt.alert.category_t.connect_notification),
    }
    if not default_encryption:
        settings['in_enc_policy'] = int(lt.enc_policy.disabled)
        settings['out_enc_policy'] = int(lt.enc_policy.disabled)
    return lt.session(settings)


def wait_for(handle, test, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test(handle.status()):
            return True
        time.sleep(0.05)
    return False


def write_data(directory, size):
    data = os.path.join(directory, 'swarmed.bin')
    rng = random.Random(46)
    with open(data, 'wb') as out:
        left = size
        while left:
            n = min(left, 1 << 20)
            out.write(rng.randbytes(n))
            left -= n
    return data


def make(directory, size, piece, announce):
    data = write_data(directory, size)
    torrent = os.path.join(directory, 'swarmed.torrent')
    exponent = piece.bit_length() - 1
    subprocess.run(['/usr/bin/mktorrent', '-a', announce, '-l', str(exponent), '-o', torrent, data],
                   check=True, stdout=subprocess.DEVNULL)
    info = lt.torrent_info(torrent)
    print('infohash=%s' % str(info.info_hashes().v1), flush=True)
    print('torrent=%s' % torrent, flush=True)
    return 0


def seed_torrent(directory, torrent, rate=0):
    info = lt.torrent_info(torrent)
    ses = session(False)
    ses.apply_settings({'alert_mask': lt.alert.category_t.error_notification |
                        lt.alert.category_t.tracker_notification})
    if rate:
        # Loopback is a local network, which libtorrent would not limit.
        ses.apply_settings({'upload_rate_limit': rate, 'ignore_limits_on_local_network': False})
    handle = ses.add_torrent({'ti': info, 'save_path': directory})
    if not wait_for(handle, lambda s: s.is_seeding, 60):
        print('error not seeding', flush=True)
        return 1
    print('port=%d' % ses.listen_port(), flush=True)
    print('seeding', flush=True)
    while True:
        time.sleep(1)
        for alert in ses.pop_alerts():
            if isinstance(alert, (lt.tracker_error_alert, lt.tracker_reply_alert)):
                print('tracker: %s' % alert.message(), flush=True)


def seed(directory, size, piece):
    data = write_data(directory, size)
    fs = lt.file_storage()
    lt.add_files(fs, data)
    creator = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only)
    lt.set_piece_hashes(creator, directory)
    torrent = os.path.join(directory, 'swarmed.torrent')
    with open(torrent, 'wb') as out:
        out.write(lt.bencode(creator.generate()))
    return serve(directory, torrent, data)


def serve(directory, torrent, data):
    info = lt.torrent_info(torrent)
    ses = session(False)
    handle = ses.add_torrent({'ti': info, 'save_path': directory})
    if not wait_for(handle, lambda s: s.is_seeding, 60):
        print('error not seeding', flush=True)
        return 1
    hashes = ''.join(info.hash_for_piece(i).hex() for i in range(info.num_pieces()))
    print('port=%d' % ses.listen_port(), flush=True)
    print('infohash=%s' % str(info.info_hashes().v1), flush=True)
    print('hashes=%s' % hashes, flush=True)
    print('data=%s' % data, flush=True)
    print('torrent=%s' % torrent, flush=True)
    print('seeding', flush=True)
    while True:
        time.sleep(1)
        s = handle.status()
        print('uploaded=%d peers=%d' % (s.all_time_upload, s.num_peers), flush=True)


def leech(directory, torrent, host, port, default_encryption):
    info = lt.torrent_info(torrent)
    ses = session(default_encryption)
    handle = ses.add_torrent({'ti': info, 'save_path': directory})
    print('cpu-start=%.6f' % time.process_time(), flush=True)
    handle.connect_peer((host, port))
    last = time.time()
    deadline = time.time() + 120
    while time.time() < deadline:
        for alert in ses.pop_alerts():
            if isinstance(alert, (lt.peer_disconnected_alert, lt.peer_error_alert)):
                print('peer: %s' % alert.message(), flush=True)
        s = handle.status()
        if s.is_seeding:
            break
        if time.time() - last > 1:
            last = time.time()
            print('progress=%d peers=%d' % (s.num_pieces, s.num_peers), flush=True)
            if s.num_peers == 0:
                handle.connect_peer((host, port))
        time.sleep(0.05)
    else:
        print('error not finished %d' % handle.status().num_pieces, flush=True)
        return 1
    print('cpu-finished=%.6f' % time.process_time(), flush=True)
    print('finished', flush=True)
    handle.force_recheck()
    time.sleep(0.2)
    wait_for(handle, lambda s: s.state not in (lt.torrent_status.checking_files,
                                               lt.torrent_status.checking_resume_data), 60)
    s = handle.status()
    if s.num_pieces == info.num_pieces():
        print('recheck ok %d' % info.num_pieces(), flush=True)
        return 0
    print('recheck failed %d %d' % (s.num_pieces, info.num_pieces()), flush=True)
    return 1


def main():
    mode = sys.argv[1]
    if mode == 'seed':
        return seed(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    if mode == 'make':
        return make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    if mode == 'seed-torrent':
        return seed_torrent(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0)
    if mode == 'seedmade':
        info = lt.torrent_info(sys.argv[3])
        return serve(sys.argv[2], sys.argv[3], os.path.join(sys.argv[2], info.name()))
    return leech(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]),
                 len(sys.argv) > 6 and sys.argv[6] == 'default-encryption')


sys.exit(main())
