// Report tokenizer (placeholder).
