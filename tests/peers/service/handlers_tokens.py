"""Profile answers given entry by entry: a "profile" command with "raw"
(a list of entries in the codec's JSON form, see wire.py) is sent as it is,
in place of the answer built from the named fields, so that tests can put
any key, also an unknown one inside a number group, into a profile load's
answer."""

import handlers_account

_built_entries = handlers_account.profile_entries


def profile_entries(uid, profile):
    if "raw" in profile:
        return profile["raw"]
    return _built_entries(uid, profile)


handlers_account.profile_entries = profile_entries
