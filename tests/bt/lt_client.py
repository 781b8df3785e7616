# python3-libtorrent as a reference client for the interoperability tests
# and the benchmarks (Debian's /usr/bin/python3 sees the module): seeds or leeches one torrent on one
# address, with DHT, local discovery, port mapping and uTP off. A leecher
# ends with status 0 once complete, after telling the tracker it stopped (so
# the next client in the same swarm is not handed a peer that has gone);
# either ends with 1 after LIMIT seconds.
#   lt_client.py seed|leech T.torrent SAVE_DIR ADDRESS PORT LIMIT
# (ADDRESS "127.0.0.1", or "[::1]" for IPv6)
import sys, time
import libtorrent as lt

mode, torrent, save, addr, port, limit = sys.argv[1:7]
# An IPv6 address comes in brackets ("[::1]"), as the listening interface
# wants it; the outgoing one is the bare address.
s = lt.session({
    'listen_interfaces': addr + ':' + port, 'outgoing_interfaces': addr.strip('[]'),
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'dht_bootstrap_nodes': '', 'enable_incoming_utp': False, 'enable_outgoing_utp': False,
    'allow_multiple_connections_per_ip': True,
    'alert_mask': lt.alert.category_t.tracker_notification})
params = {'ti': lt.torrent_info(torrent), 'save_path': save}
if mode == 'seed':
    params['flags'] = lt.torrent_flags.seed_mode
h = s.add_torrent(params)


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
while time.time() < end:
    if mode == 'leech' and h.status().is_seeding:
        stop_at_tracker()
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
