#!/usr/bin/python3
"""Plays the user's browser in browser-logon tests: opens the first argument
that is an http address (the sign-in page) and follows the identity
provider's redirect to the driver's callback.

  --record FILE  first write every later argument to FILE, one per line
  --favicon      first ask the callback listener for /favicon.ico, as a
                 browser may do before the callback arrives
"""
import sys
import urllib.error
import urllib.parse
import urllib.request

args = sys.argv[1:]
record = None
favicon = False
while args and args[0].startswith("--"):
    if args[0] == "--record":
        record, args = args[1], args[2:]
    elif args[0] == "--favicon":
        favicon, args = True, args[1:]
    else:
        sys.exit("unknown option " + args[0])
if record:
    with open(record, "w") as f:
        f.write("\n".join(args) + "\n")

# Loopback only: never through a proxy from the environment.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
url = next(a for a in args if a.startswith("http"))
if favicon:
    redirect = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["redirect_uri"][0]
    parts = urllib.parse.urlsplit(redirect)
    try:
        opener.open(f"{parts.scheme}://{parts.netloc}/favicon.ico", timeout=10).read()
    except urllib.error.URLError:
        pass
try:
    opener.open(url, timeout=10).read()
except (urllib.error.URLError, ConnectionError):
    pass
