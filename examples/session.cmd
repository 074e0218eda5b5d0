# A session with the service: log in, talk with Ada, log in again, stop.
# scripts/run.sh runs this file against the service stand-in that it starts
# on loopback, with ${SERVICE} replaced by the stand-in's address
# (ws://127.0.0.1:<port>/chat), the stand-in's demo account, and Ada, who
# writes to the robot while it logs in.
# Against a real service, copy the file, put its address (wss://...) in place
# of ${SERVICE}, the account's login and access token in place of
# "demo demo-token" and the chat you want in place of
# E903000000000000D207000000000000 (the private chat of accounts 1001 and
# 2002), and run: pellquist --echo session.cmd
# Events (one JSON object per line) go to standard output, the log to
# standard error.

# Log in. Ada's message comes while the session is being set up: a
# ChatMessage event with its headers. Then the Connected event reports that
# the account is ready.
connect ${SERVICE} demo demo-token

# Answer her in the same chat, written in Markdown (format 3). A command
# that names a persona waits for the login, so this one runs right after
# Connected, however long the login takes. The command's answer names the
# new message (ChatMessageObjectId on channel 1); with "wait" the service's
# confirmation comes on channel 1 too (ChatMessageSent). Commands do not
# wait for each other: WAIT gives the login and the reply time before the
# next one.
send-message 0 E903000000000000D207000000000000 1 <<json
{"text":"Hello Ada, **pellquist** here. How can I help?","format":3,"wait":true}
wait 8

# The newest message before the reply: Ada's, from the chat's history.
get-history-bulk 0 E903000000000000D207000000000000 0 2 1
wait 2

# Drop the session and log in anew: the old session is closed first, then a
# second Connected follows.
reconnect ${SERVICE} demo demo-token
wait 3

# Hang up every call and stop.
shutdown
wait 1
quit
