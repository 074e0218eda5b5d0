# A call: the stand-in service rings the robot, the robot answers, plays a
# file into the call and records what it hears. scripts/run.sh --call runs
# this file against the service and media stand-ins that it starts on
# loopback, with ${SERVICE} replaced by the service's address, ${TONE} by a
# one-second G.722 file and ${RECORDING} by the WAV file to record into
# (kept in build/recordings).
# Against a real service, put its address and your account's login and
# token in the connect line, and a G.722 file and a file name of your own in
# place of ${TONE} and ${RECORDING}. The first call of a run is call 1.
# Events (one JSON object per line) go to standard output, the log to
# standard error.

# Log in; the service rings once the robot is ready: CallIncoming for
# call 1.
connect ${SERVICE} demo demo-token
wait 8

# Answer. Once the service has put the call through (the stand-in does so
# half a second after the answer), its VoIP leg greets the media server:
# CallAnswer, then ConferenceReady and a CallRT line.
answer 1
wait 5

# Record what the call brings (WAV from the file name), and play the file
# into the call: RecordingStatus and PlaybackStatus report each step. The
# media stand-in sends a tone of its own into the call from when the robot
# has joined, and stops the call three seconds after the robot's playback
# began: the recording holds that tone.
record 1 ${RECORDING}
play 1 ${TONE}
wait 5

# Meanwhile the media server has stopped the call: the robot hangs up, the
# recording is finished (RecordingChunk with its duration) and the service
# closes the call it hung up (CallHangup). A call still up is hung up here,
# and closed the same way within the last second.
shutdown
wait 1
