// Placeholder so that the widget library exists before it has sources.
