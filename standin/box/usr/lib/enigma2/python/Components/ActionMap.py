"""Stand-in for Components.ActionMap and the host's key map.

A key reaches an action only through a context of the key map: KEYMAP holds
the real key map's contexts with their real key-to-action tables (only the
keys a remote control sends here). An ActionMap binds its contexts when its
screen starts executing and unbinds them when it stops; a key press goes to
the bound maps in priority order, lower first, until one handles it.
"""
import sys

# context -> key -> the actions the key raises there, as the host's key map has them.
KEYMAP = {
    "OkCancelActions": {"OK": ["ok"], "ENTER": ["ok"], "EXIT": ["cancel"], "ESC": ["cancel"]},
    "DirectionActions": {"UP": ["up"], "DOWN": ["down"], "LEFT": ["left"], "RIGHT": ["right"]},
    "WizardActions": {"LEFT": ["left"], "RIGHT": ["right"], "UP": ["up"], "DOWN": ["down"],
                      "OK": ["ok"], "ENTER": ["ok"], "EXIT": ["back"], "ESC": ["back"]},
    "ColorActions": {"RED": ["red"], "GREEN": ["green"], "YELLOW": ["yellow"], "BLUE": ["blue"]},
    "MenuActions": {"MENU": ["menu"]},
    "EPGSelectActions": {"INFO": ["info"], "EPG": ["info"], "GREEN": ["timerAdd"], "RED": ["red"],
                         "MENU": ["menu"], "CHANNELUP": ["nextBouquet"], "CHANNELDOWN": ["prevBouquet"]},
    "ListboxActions": {"UP": ["moveUp"], "DOWN": ["moveDown"], "LEFT": ["pageUp"], "RIGHT": ["pageDown"],
                       "PAGEUP": ["pageUp"], "PAGEDOWN": ["pageDown"]},
}
# The key map also raises these for held and released direction keys.
_VARIANTS = {"DirectionActions": ["%s%s" % (d, v) for d in ("up", "down", "left", "right")
                                  for v in ("Repeated", "Up")]}


def actions_of(context):
    found = set(_VARIANTS.get(context, []))
    for actions in KEYMAP.get(context, {}).values():
        found.update(actions)
    return found


# What the maps reported, for tests; the host writes it to its log.
REPORTS = []


def report(text):
    REPORTS.append(text)
    sys.stderr.write("[host] %s\n" % text)


class KeyMap(object):
    """The bound maps: (prio, order, actionmap, context)."""

    def __init__(self):
        self.bound = []
        self._order = 0

    def bind(self, actionmap):
        for context in actionmap.contexts:
            self._order += 1
            self.bound.append((actionmap.prio, self._order, actionmap, context))

    def unbind(self, actionmap):
        self.bound = [entry for entry in self.bound if entry[2] is not actionmap]

    def press(self, key, invoke):
        """Offers the key to the bound maps, lower priority first. True if handled."""
        for _prio, _order, actionmap, context in sorted(self.bound, key=lambda e: (e[0], e[1])):
            for action in KEYMAP.get(context, {}).get(key, []):
                if invoke("action %s/%s" % (context, action), actionmap.action, context, action):
                    return True
        return False


keymap = KeyMap()


class ActionMap(object):
    def __init__(self, contexts=None, actions=None, prio=0):
        self.contexts = list(contexts or [])
        self.actions = dict(actions or {})
        self.prio = prio
        self.enabled = True
        self.bound = False
        raisable = set()
        for context in self.contexts:
            raisable |= actions_of(context)
        undefined = sorted(action for action in self.actions if action not in raisable)
        if undefined:
            report("[ActionMap] Keymap error: Undefined action(s) %s in context(s) %s"
                   % (", ".join("'%s'" % a for a in undefined), ", ".join(self.contexts)))

    def setEnabled(self, enabled):
        self.enabled = enabled
        self._rebind()

    def execBegin(self):
        self.bound = True
        self._rebind()

    def execEnd(self):
        self.bound = False
        self._rebind()

    def _rebind(self):
        keymap.unbind(self)
        if self.bound and self.enabled:
            keymap.bind(self)

    def destroy(self):
        keymap.unbind(self)

    def action(self, context, action):
        if action in self.actions:
            result = self.actions[action]()
            return 1 if result is None else result
        report("[ActionMap] Unknown action %s/%s" % (context, action))
        return 0


class NumberActionMap(ActionMap):
    def action(self, context, action):
        if action in self.actions and len(action) == 1 and action in "0123456789":
            result = self.actions[action](int(action))
            return 1 if result is None else result
        return ActionMap.action(self, context, action)
