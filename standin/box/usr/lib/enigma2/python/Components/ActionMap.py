"""Stand-in for Components.ActionMap: action name to callable, per context."""


class ActionMap(object):
    def __init__(self, contexts=None, actions=None, prio=0):
        self.contexts = list(contexts or [])
        self.actions = dict(actions or {})
        self.prio = prio
        self.enabled = True

    def action(self, context, action):
        """Returns True when handled; the callable is called without arguments."""
        if context not in self.contexts or action not in self.actions:
            return False
        self.actions[action]()
        return True

    def setEnabled(self, enabled):
        self.enabled = enabled


class NumberActionMap(ActionMap):
    def action(self, context, action):
        if context not in self.contexts or action not in self.actions:
            return False
        if action in "0123456789" and len(action) == 1:
            self.actions[action](int(action))
        else:
            self.actions[action]()
        return True
