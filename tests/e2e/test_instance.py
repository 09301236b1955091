"""One instance per user: two users' recorders run side by side, a user's second start
brings the running window to the front and ends, and a lock that cannot be taken stops the
start with a message instead of letting a second instance run."""

import os
import unittest

from harness import APP_TITLE, E2ETestCase, Window, refusal, set_immutable, wait_until

CLIENT_SIZE = (800, 550)
REFUSAL_TITLE = "Vorlan Recorder cannot start"


def active_window(x):
    """The window the window manager holds active (_NET_ACTIVE_WINDOW), or None."""
    found = x.tool(["xdotool", "getactivewindow"], check=False).strip()
    return Window(x, int(found)) if found.isdigit() else None


class OneInstancePerUser(E2ETestCase):

    def test_two_users_run_side_by_side_and_a_second_start_raises_the_first(self):
        # Each HOME has a runtime folder of its own: to the lock, two users.
        ann = self.start_app()
        ann_window = ann.main_window(CLIENT_SIZE)
        bob = self.start_app()
        bob_window = bob.main_window(CLIENT_SIZE)
        self.assertEqual(set(self.x.windows_titled(APP_TITLE)), {ann_window, bob_window})

        bob_window.activate()
        wait_until(lambda: active_window(self.x) == bob_window, what="Bob's window to be active")

        again = self.start_app(home=ann.home, expect_lock_free=False)
        self.assertEqual(again.wait_exit(), 0, again.output())
        self.assertEqual(again.output(), "", "the second start said something")
        wait_until(lambda: active_window(self.x) == ann_window,
                   what="Ann's window to be brought to the front by her second start")

        self.assertTrue(ann.running(), "the first instance ended")
        self.assertTrue(bob.running(), "the other user's instance ended")
        self.assertEqual(set(self.x.windows_titled(APP_TITLE)), {ann_window, bob_window})

    def test_a_lock_folder_that_cannot_be_used_stops_the_start_with_a_message(self):
        cases = [
            # what,                                 blocks the runtime folder,      named path,           reason
            ("a file in the runtime folder's place", self.file_in_place,          ".runtime",           "is not a folder"),
            ("an immutable runtime folder",          self.immutable_folder,       ".runtime/vorlan-recorder.lock",
             "Operation not permitted"),
        ]
        for what, block, named, reason in cases:
            with self.subTest(what):
                home = self.new_home()
                skip = block(home)
                if skip:
                    print("skipped %s: %s" % (what, skip))
                    continue
                app = self.start_app(home=home)
                alert = app.wait_for_alert(REFUSAL_TITLE)

                self.assertEqual(self.x.windows_titled(APP_TITLE, pid=app.pid), [],
                                 "a main window opened without the lock")
                expected = "%s: %s" % (home.file(named), reason)
                self.assertIn(expected, app.output())
                app.press_default_button(alert)
                self.assertEqual(app.wait_exit(), 1, app.output())
                if os.path.isfile(home.runtime):
                    with open(home.runtime) as f:
                        self.assertEqual(f.read(), "keep me", "the file in the folder's place was changed")

    @staticmethod
    def file_in_place(home):
        os.rmdir(home.runtime)
        with open(home.runtime, "w") as f:
            f.write("keep me")

    def immutable_folder(self, home):
        done = set_immutable(home.runtime, True)
        if done.returncode != 0:
            return "cannot make a folder immutable here: " + refusal(done)
        self.addCleanup(set_immutable, home.runtime, False)  # before the HOME is removed
        return None


if __name__ == "__main__":
    unittest.main()
