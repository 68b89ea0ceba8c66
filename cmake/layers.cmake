# The program's layers, lowest first: each line is one static library.
#
# A unit is a folder: its own *.cpp and *.h, not its subfolders. A small leaf
# that lower layers need sits in a subfolder of its design folder (src/MS/tone_text
# below src/MS), a unit of its own; a main.cpp is checked with its unit but never
# built into the library.
#
# The rule: a unit includes and calls only itself and the units it USES, and
# every unit it USES stands above it in this list. A lower layer never
# includes a higher one; where it must call up, it declares a struct of
# function pointers in its own header and the start sequence fills it
# (src/RTOS/oss/vos/start/start_wiring.cpp). USES are what the library links
# with (and, through theirs, what it may include); LIBS are system libraries.
# The check (scripts/check_layers.py) runs at configure time and as the unit
# test "layers": it fails on an include that runs up, on an include of a unit
# not reached through USES, and on a folder with sources that is missing here.
#
# A new folder is one line, placed above every unit it uses and below every
# unit that uses it. A folder listed here that does not exist yet gives an
# empty library, so its users can name it already.

# The text helpers every layer uses: Base64, hex digits, dotted quads.
voip_layer(src/Global/text)
voip_layer(platform/host LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
voip_layer(src/tls USES platform/host LIBS OpenSSL::SSL OpenSSL::Crypto)
voip_layer(src/RTOS/midware/log)
voip_layer(src/RTOS/oss/vos USES platform/host src/RTOS/midware/log)
voip_layer(src/iNet/client USES src/RTOS/oss/vos)
voip_layer(platform/gui USES src/RTOS/oss/vos LIBS Freetype::Freetype PNG::PNG JPEG::JPEG ZLIB::ZLIB)
voip_layer(platform/webkit USES src/tls src/RTOS/midware/log src/Global/text)
# The process interface is the kernel's face to the processes: one library.
voip_layer(src/RTOS/oss USES src/RTOS/oss/vos src/Global/text)
voip_layer(src/Global USES src/RTOS/oss)
voip_layer(src/RTOS/midware USES src/RTOS/oss src/Global)
voip_layer(src/BSP/cfgfile USES platform/host src/RTOS/midware/log)
voip_layer(src/Media/tone)
voip_layer(src/MS/tone_text USES src/Media/tone)
# The records that cross processes (call control, SIP, the line unit, the media server).
voip_layer(src/Global/records USES src/RTOS/oss)
voip_layer(src/SIP/public_route)
voip_layer(src/Cfg USES src/RTOS/midware src/BSP/cfgfile src/MS/tone_text)
# SIP over TCP and over TLS: the links of the accounts, below the SIP process.
voip_layer(src/RTOS/midware/siptcp USES src/Cfg)
voip_layer(src/tls/sips USES src/tls src/RTOS/midware/siptcp)
voip_layer(src/BSP USES src/Cfg src/iNet/client)
voip_layer(src/iNet/ip USES src/BSP src/iNet/client)
# Provisioning server records, file names and version texts.
voip_layer(src/RTOS/midware/prov USES src/iNet/ip)
voip_layer(src/srtp USES src/Cfg LIBS PkgConfig::SRTP2)
voip_layer(src/Media USES src/Cfg src/srtp)
voip_layer(src/MS USES src/Cfg src/Media src/BSP src/Global/records)
voip_layer(src/PSTN USES src/BSP src/iNet/ip src/Global/records)
voip_layer(src/phone USES src/PSTN src/iNet/client platform/gui src/RTOS/midware/prov)
voip_layer(src/lcmcfg USES src/phone)
# Provisioned configuration files: decoding, AES (libcrypto), the XML loader of the screen side.
voip_layer(src/RTOS/midware/cfgfile USES src/Cfg src/iNet/ip src/phone LIBS OpenSSL::Crypto)
voip_layer(src/SipStack USES src/RTOS/midware src/SIP/public_route)
# Image heads and their checks (MD5 of the SIP stack).
voip_layer(src/RTOS/midware/imgcheck USES src/SipStack src/BSP)
voip_layer(src/Call USES src/PSTN src/MS src/iNet/client src/phone src/RTOS/midware/prov)
# The SIP process and the user-agent core: above call control, whose call data,
# peers, leaves and Action URL service it uses, and above the accounts' TCP and
# TLS links, which it opens and sends on.
voip_layer(src/SIP USES src/Call src/SipStack src/tls src/RTOS/midware/siptcp src/tls/sips)
voip_layer(src/webs USES src/Cfg platform/webkit)
voip_layer(src/iNet/httpc USES src/Cfg src/PSTN src/RTOS/midware/imgcheck src/RTOS/midware/prov)
# The HTTPS download client: the TLS layer and the HTTP client's font writer.
voip_layer(src/tls/httpsc USES src/tls src/iNet/httpc src/iNet/ip src/BSP src/Cfg src/RTOS/midware/imgcheck
  src/RTOS/midware/prov)
# The link's fetches from the phone's web server: above the download client.
voip_layer(src/PSTN/fetch USES src/PSTN src/iNet/httpc)
# The upgrade thread and the update check (the HTTP client, the image checks,
# the stored files, the module screen's start).
voip_layer(src/RTOS/midware/upgrade USES src/iNet/httpc src/phone src/iNet/ip)
voip_layer(src/iNet/dnsc USES src/Cfg)
voip_layer(src/iNet/stun USES src/iNet/dnsc LIBS OpenSSL::Crypto)
voip_layer(src/iNet/sntp USES src/iNet/dnsc)
# The name-service task: the name slots, the clock and the STUN upkeep.
voip_layer(src/iNet/dnsc/task USES src/iNet/dnsc src/iNet/sntp src/iNet/stun src/RTOS/midware/prov)
voip_layer(src/iNet/snmpd USES src/Cfg)
voip_layer(src/iNet/tftpc USES src/iNet/httpc)
voip_layer(src/iNet/ftpc USES src/iNet/httpc src/iNet/dnsc)
# The configuration pass: the four download clients and the file decoding.
voip_layer(src/RTOS/midware/cfgpass USES src/RTOS/midware/cfgfile src/tls/httpsc src/iNet/httpc src/iNet/tftpc
  src/iNet/ftpc src/RTOS/midware/prov src/BSP)
# The phones' firmware pass over each protocol: the clients, the upgrade thread's image
# step, the ring table and the screen side's archive check.
voip_layer(src/RTOS/midware/fwfetch USES src/RTOS/midware/upgrade src/tls/httpsc src/iNet/tftpc src/iNet/ftpc
  src/MS src/phone)
voip_layer(src/iNet/lldp USES src/Cfg)
voip_layer(src/iNet/pcap USES src/iNet/ip)
voip_layer(src/iNet/openvpn USES src/iNet/ip)
# The start sequence and the wiring of every hook: on top of everything.
voip_layer(src/RTOS/oss/vos/start
  USES src/Cfg src/iNet/client src/Call src/RTOS/midware/prov src/RTOS/midware/imgcheck src/RTOS/midware/upgrade src/SIP src/webs src/lcmcfg
       src/RTOS/midware/siptcp src/tls/sips
       src/iNet/ip src/iNet/httpc src/PSTN/fetch src/iNet/dnsc src/iNet/dnsc/task src/iNet/sntp src/iNet/stun src/iNet/snmpd
       src/iNet/tftpc src/iNet/ftpc src/iNet/lldp src/iNet/pcap src/iNet/openvpn src/tls/httpsc)
