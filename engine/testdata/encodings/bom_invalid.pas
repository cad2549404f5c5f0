{ café }
const S = 'â‚';
