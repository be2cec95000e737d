import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import './styles/app.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { captureWindowErrors, startApp } from './app/startup';
import { App } from './components/App';
import { applyTheme, useUi } from './stores/ui';

captureWindowErrors();
applyTheme(useUi.getState().theme);
startApp();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
