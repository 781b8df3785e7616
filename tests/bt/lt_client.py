# python3-libtorrent as a reference client for the interoperability tests
# and the benchmarks (Debian's /usr/bin/python3 sees the module): seeds or leeches one torrent on one
# address, with DHT, local discovery, port mapping and uTP off. A leecher
# ends with status 0 once complete, after telling the tracker it stopped (so
# the next client in the same swarm is not handed a peer that has gone);
# either ends with 1 after LIMIT seconds.
#   lt_client.py seed|leech T.torrent SAVE_DIR ADDRESS PORT LIMIT [OPTION...]
# (ADDRESS "127.0.0.1", or "[::1]" for IPv6.) T.torrent may be a magnet URI
# instead. Options:
#   --connect IP:PORT  dial this peer at once (a magnet link names none)
#   --need-pex         a leecher ends with 0 only once it has also been
#                      connected to a peer it learnt through peer exchange
import sys, time
import libtorrent as lt

mode, torrent, save, addr, port, limit = sys.argv[1:7]
options = sys.argv[7:]
connect = options[options.index('--connect') + 1] if '--connect' in options else None
need_pex = '--need-pex' in options
# An IPv6 address comes in brackets ("[::1]"), as the listening interface
# wants it; the outgoing one is the bare address.
s = lt.session({
    'listen_interfaces': addr + ':' + port, 'outgoing_interfaces': addr.strip('[]'),
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'dht_bootstrap_nodes': '', 'enable_incoming_utp': False, 'enable_outgoing_utp': False,
    'allow_multiple_connections_per_ip': True,
    'alert_mask': lt.alert.category_t.tracker_notification | lt.alert.category_t.connect_notification})
if torrent.startswith('magnet:'):
    params = lt.parse_magnet_uri(torrent)
    params.save_path = save
else:
    params = {'ti': lt.torrent_info(torrent), 'save_path': save}
    if mode == 'seed':
        params['flags'] = lt.torrent_flags.seed_mode
h = s.add_torrent(params)
if connect:
    ip, _, p = connect.rpartition(':')
    h.connect_peer((ip, int(p)))


def stop_at_tracker():
    # The download's end sends "completed", and no "stopped" is sent while
    # that is out: pause (which sends "stopped") once "completed" is
    # answered, and wait for that answer too. 3 s at most.
    stop_end, out = time.time() + 3, ''
    while time.time() < stop_end:
        s.wait_for_alert(100)
        for a in s.pop_alerts():
            if isinstance(a, lt.tracker_announce_alert):
                out = a.message()
            elif isinstance(a, (lt.tracker_reply_alert, lt.tracker_error_alert)):
                if '(stopped)' in out:
                    return
                if '(completed)' in out:
                    h.pause()
                out = ''


end = time.time() + float(limit)
pex_seen = False
while time.time() < end:
    if need_pex and not pex_seen:
        # Its tracker is gone: a peer it dials, other than the one it was
        # given, it learnt of through peer exchange. Connections between
        # two peers that complete at once are short, so the dial counts.
        for a in s.pop_alerts():
            if isinstance(a, lt.peer_connect_alert) and 'outgoing' in a.message():
                if connect and a.endpoint[1] != int(connect.rpartition(':')[2]):
                    pex_seen = True
        pex_seen = pex_seen or any(p.source & lt.peer_info.pex for p in h.get_peer_info())
        # Complete without it: a few seconds more to hear of a peer.
        if h.status().is_seeding:
            end = min(end, time.time() + 10)
    if mode == 'leech' and h.status().is_seeding and (pex_seen or not need_pex):
        stop_at_tracker()
        sys.exit(0)
    time.sleep(0.05)
if need_pex:
    print('no peer from peer exchange; peers:', [(p.ip, p.source) for p in h.get_peer_info()], flush=True)
sys.exit(1)
