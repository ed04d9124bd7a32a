"""Python side of Ombrelix Dadoru.

The application checks that this package is installed at its own version before it offers its Python features.
"""

__version__ = "1.2.0"
