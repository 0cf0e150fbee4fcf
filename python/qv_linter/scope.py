"""Which project each found file belongs to, and what its exclusions leave out.

A walk from one project's directory may enter another project (a directory
below it with a pyproject.toml of its own): each file is checked with the
configuration of its nearest project, whatever directory the walk started
from, so that `qv-lint`, `qv-lint sub` and `cd sub && qv-lint` agree. The
outer project's `exclude` still decides whether the walk enters a directory
at all; the nested project's `exclude` then applies below it, as it would
to a walk of its own.

A file reached through a link to a directory is also left out when its
real path lies in a project whose `exclude` leaves that path out: a link
must not bring back what the project excludes.
"""

import os
import pathlib

from qv_linter import _native, configfile
from qv_linter.project import Project, configures_qv_lint, effective_config


class ProjectFinder:
    """The nearest project of directories, each directory looked at once."""

    def __init__(self):
        self._of_directory = {}  # absolute, normalised directory: Project or None

    def project_of(self, directory: str, default: Project) -> Project:
        """The project of the nearest configuring pyproject.toml at or above
        the absolute, normalised directory; `default` when there is none."""
        return self._nearest(directory) or default

    def _nearest(self, directory: str):
        pending = []
        found = None
        while directory not in self._of_directory:
            candidate = os.path.join(directory, configfile.FILE_NAME)
            if os.path.isfile(candidate) and configures_qv_lint(candidate):
                found = Project(pathlib.Path(directory), pathlib.Path(candidate))
                self._of_directory[directory] = found
                break
            pending.append(directory)
            parent = os.path.dirname(directory)
            if parent == directory:
                break
            directory = parent
        else:
            found = self._of_directory[directory]
        for below in pending:
            self._of_directory[below] = found
        return found


def split_by_project(project: Project, files, finder: ProjectFinder, nested=True, links=True):
    """The project-relative files, as (project, files relative to it) runs
    in the order given, each file with its nearest project (with `nested`;
    else all with `project`); what a nested project's exclusions leave out
    is dropped, and with `links` also what is excluded where a link leads.

    The work is done once per directory: a large tree has many files to
    each directory.
    """
    top = os.fspath(project.directory)
    of_directory = {}  # directory text: (its project, its path relative to that project)
    runs = []
    for file in files:
        directory, _, name = file.rpartition("/")
        place = of_directory.get(directory)
        if place is None:
            place = of_directory[directory] = _place(project, top, directory, finder, nested)
        nearest, within = place
        if nearest is not project:
            file = f"{within}/{name}" if within else name
        if runs and runs[-1][0] is nearest:
            runs[-1][1].append(file)
        else:
            runs.append((nearest, [file]))
    kept = []
    for nearest, run_files in runs:
        if nearest is not project:
            run_files = _not_excluded(nearest, run_files)
        if links:
            run_files = _not_excluded_through_links(nearest, run_files, finder, nested)
        if run_files:
            kept.append((nearest, run_files))
    return kept


def _place(project, top, directory, finder, nested):
    """(the nearest project of the project-relative directory, the
    directory relative to that project); `project` itself when it is that."""
    if not nested:
        return project, directory
    absolute = os.path.normpath(os.path.join(top, directory))
    nearest = finder.project_of(absolute, project)
    if nearest == project:
        return project, directory
    within = os.path.relpath(absolute, nearest.directory)
    return nearest, "" if within == "." else within


def force_excluded(project: Project, relative_path: str, finder: ProjectFinder,
                   nested=True) -> bool:
    """Whether the exclusions leave out a path named on the command line:
    those of its project, and (with `nested`) those of each project around
    it, since a walk from there would not reach it either."""
    path = os.path.normpath(os.path.join(project.directory, relative_path))
    while project is not None and project.config_file is not None:
        if not _not_excluded(project, [os.path.relpath(path, project.directory)]):
            return True
        directory = os.fspath(project.directory)
        parent = os.path.dirname(directory)
        if not nested or parent == directory:
            return False
        project = finder.project_of(parent, None)
    return False


def _not_excluded(project: Project, relative_paths):
    if project.config_file is None or not relative_paths:
        return relative_paths
    with effective_config(project) as config_path:  # with what it extends
        excluded = _native.excluded_paths(relative_paths, config_path)
    return [path for path, out in zip(relative_paths, excluded) if not out]


def _not_excluded_through_links(project: Project, relative_paths, finder: ProjectFinder,
                                nested: bool):
    """The paths less those whose real path, in its own project (with
    `nested`; else in `project`), is excluded."""
    top = os.fspath(project.directory)
    real_top = os.path.realpath(top)
    real_places = {}  # directory text: (real project, real directory relative to it) or None
    by_project = {}  # real project: [(index, path relative to it)]
    for index, path in enumerate(relative_paths):
        directory, _, name = path.rpartition("/")
        if directory not in real_places:
            real_places[directory] = _real_place(project, top, real_top, directory, finder, nested)
        place = real_places[directory]
        if place is not None:
            real_project, real_directory = place
            real_path = f"{real_directory}/{name}" if real_directory else name
            by_project.setdefault(real_project, []).append((index, real_path))
    dropped = set()
    for real_project, entries in by_project.items():
        kept = set(_not_excluded(real_project, [path for _, path in entries]))
        dropped.update(index for index, path in entries if path not in kept)
    if not dropped:
        return relative_paths
    return [path for index, path in enumerate(relative_paths) if index not in dropped]


def _real_place(project, top, real_top, directory, finder, nested):
    """(the project that the real path of the project-relative directory
    lies in, that path relative to it), when a link on the way from the
    project's directory makes it another path than the directory's own
    and that project has a configuration; else None."""
    real_directory = os.path.realpath(os.path.join(top, directory))
    if real_directory == os.path.normpath(os.path.join(real_top, directory)):
        return None  # no link on the way
    real_project = finder.project_of(real_directory, None) if nested else project
    if real_project is None or real_project.config_file is None:
        return None
    within = os.path.relpath(real_directory, os.path.realpath(real_project.directory))
    if within == ".." or within.startswith("../"):
        return None
    return real_project, "" if within == "." else within
