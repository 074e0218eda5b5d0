# A tour of the robot's command language. Run it with
#   scripts/run.sh --echo examples/demo.cmd
# (--echo, or -e, also writes each line read to the log).
# Events (one JSON object per line) go to standard output, the log to
# standard error.

# Everything from a "#" on is a comment; blank lines are skipped.
echo Hello from the command file      # blanks between words collapse
ECHO "Quotes keep    blanks together"  # command words are matched in any case
echo 'single quotes work too' "and \"escaped\" quotes stay as written"

# A here-document: the lines up to the marker line become the last argument.
echo The here-document reads: <<END
first line
  second line, indented, # not a comment here
END

# Raise an alarm event for the whole client (channel 0) and one answering
# channel 7.
send-alarm 0
send-alarm 7

# Pause the command reading for a quarter of a second.
wait 0.25

# Send the events of calls, chats and meetings to TCP event channels at
# this address from now on (nothing is opened until such an event comes);
# client-wide events still go to standard output.
set-handler CHANNEL 127.0.0.1:7000
send-alarm 0

# Robot commands need a connection first ("connect <sbc> <login> <token>");
# without one they are refused with "Connection does not exist".

# List every command with its arguments in the log.
help

quit
echo not reached: quit stops the reading
