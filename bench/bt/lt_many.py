# python3-libtorrent with many torrents at once, for the scale benchmark:
#   check  checks the data of every torrent (as a seeding server's restart
#          does), prints "all seeding" once every one seeds, and seeds on
#   seed   seeds without checking (the data is known to be whole)
# Ends after LIMIT seconds. DHT, local discovery, port mapping and uTP off.
#   lt_many.py check|seed SAVE_DIR ADDRESS PORT LIMIT T.torrent...
import sys, time
import libtorrent as lt

mode, save, addr, port, limit = sys.argv[1:6]
torrents = sys.argv[6:]
s = lt.session({
    'listen_interfaces': addr + ':' + port, 'outgoing_interfaces': addr,
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'dht_bootstrap_nodes': '', 'enable_incoming_utp': False, 'enable_outgoing_utp': False,
    'allow_multiple_connections_per_ip': True,
    'alert_mask': 0})
handles = []
for t in torrents:
    params = {'ti': lt.torrent_info(t), 'save_path': save}
    # Every torrent started at once, as the other clients have them, rather
    # than by the queue that starts a few at a time.
    flags = lt.torrent_flags.default_flags & ~lt.torrent_flags.auto_managed & ~lt.torrent_flags.paused
    if mode == 'seed':
        flags |= lt.torrent_flags.seed_mode
    params['flags'] = flags
    handles.append(s.add_torrent(params))

end = time.time() + float(limit)
told = False
while time.time() < end:
    if not told and all(h.status().is_seeding for h in handles):
        print('all seeding', flush=True)
        told = True
    time.sleep(0.02 if not told else 0.5)
sys.exit(0 if told else 1)
