"""What a checker of a built binary found, printed the same way by every
checker: notes that describe the file, then each problem, or OK. The runs
over faulty samples (expect_check_failure.cmake) look for the problems'
words in this output."""


class Report:
    def __init__(self):
        self.problems = []
        self.summary = []

    def fail(self, message):
        self.problems.append(message)

    def note(self, message):
        self.summary.append(message)

    def finish(self, heading):
        """Prints the report under its heading; the exit status: 1 when
        anything failed, else 0."""
        print(heading)
        for line in self.summary:
            print(f"  {line}")
        if self.problems:
            print(f"FAILED: {len(self.problems)} problem(s)")
            for problem in self.problems:
                print(f"  - {problem}")
            return 1
        print("OK")
        return 0

