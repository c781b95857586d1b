"""Progress of an import on a terminal: per file read, the bytes read of
its size, the rate and the rows so far."""
from __future__ import absolute_import, division, print_function, unicode_literals


class Progress(object):
    """Makes one tqdm bar per reading; does nothing when not `enabled`."""

    def __init__(self, stream, enabled):
        self.stream, self.enabled = stream, enabled
        self.bar = None

    def reading(self, source, what):
        """The callable that a Reader calls with the bytes of each chunk
        read and the rows so far, or None when no progress is shown."""
        self.close()
        if not self.enabled:
            return None
        import tqdm
        try:
            total = source.size()
        except (IOError, OSError):
            total = None
        self.bar = bar = tqdm.tqdm(desc="%s (%s)" % (source.name, what), total=total,
                                   file=self.stream, unit="B", unit_scale=True,
                                   unit_divisor=1024, dynamic_ncols=True, leave=True)

        def advance(read, rows):
            bar.set_postfix_str("%d rows" % rows, refresh=False)
            bar.update(read)

        return advance

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None
