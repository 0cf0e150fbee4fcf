"""The server's settings, from the client's initialisation options."""

import dataclasses


@dataclasses.dataclass(frozen=True)
class Settings:
    # Seconds a check may run before its worker is abandoned.
    timeout: float = 10.0
    # Seconds to wait after a change for the next one before checking.
    debounce: float = 0.2
    # How many checks may run at once, each in a worker process of its own.
    workers: int = 2
    # Plugin rules to run besides those of installed entry points
    # ("MODULE:NAME", as the command's --plugin takes them).
    plugins: tuple = ()


def read_settings(options) -> tuple[Settings, list[str]]:
    """Settings from initializationOptions, and a message per ignored value or name.

    The options are either the settings themselves or hold them under the
    key "qv-lint", the form most clients' configuration files take.
    """
    if isinstance(options, dict) and isinstance(options.get("qv-lint"), dict):
        options = options["qv-lint"]
    if not isinstance(options, dict):
        return Settings(), []
    values = {}
    problems = [f"unknown setting `{name}` is ignored" for name in options if name not in _CHECKS]
    for name, valid in _CHECKS.items():
        if name not in options:
            continue
        value = options[name]
        if valid(value):
            values[name] = tuple(value) if name == "plugins" else value
        else:
            problems.append(f"setting `{name}` has an invalid value {value!r}; "
                            "its default applies")
    return Settings(**values), problems


def _is_number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


_CHECKS = {
    "timeout": lambda value: _is_number(value) and value > 0,
    "debounce": lambda value: _is_number(value) and value >= 0,
    "workers": lambda value: isinstance(value, int) and not isinstance(value, bool) and value >= 1,
    "plugins": lambda value: isinstance(value, list) and all(isinstance(item, str) for item in value),
}
