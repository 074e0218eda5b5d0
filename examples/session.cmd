# A session with the service: log in, see the events, log in again, stop.
# scripts/run.sh runs this file against the service stand-in that it starts
# on loopback, with ${SERVICE} replaced by the stand-in's address
# (ws://127.0.0.1:<port>/chat) and the stand-in's demo account.
# Against a real service, copy the file, put its address (wss://...) in place
# of ${SERVICE} and the account's login and access token in place of
# "demo demo-token", and run: pellquist -e session.cmd
# Events (one JSON object per line) go to standard output, the log to
# standard error.

# Log in: the Connected event reports that the account is ready.
connect ${SERVICE} demo demo-token
wait 3

# Drop the session and log in anew: the old session is closed first, then a
# second Connected follows.
reconnect ${SERVICE} demo demo-token
wait 3

# Hang up every call and stop.
shutdown
wait 1
quit
