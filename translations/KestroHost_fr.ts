<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>KhAboutForm</name>
    <message>
        <source>Kestro™ Configurator</source>
        <translation>Configurateur Kestro™</translation>
    </message>
    <message>
        <source>Part number:</source>
        <translation>Référence :</translation>
    </message>
    <message>
        <source>About </source>
        <translation>À propos de </translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Préférences</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Fichier</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Plugin Manager</source>
        <translation>Gestionnaire de plugins</translation>
    </message>
    <message>
        <source>Kestro™</source>
        <translation>Kestro™</translation>
    </message>
    <message>
        <source>Restore window position and size on startup</source>
        <translation>Restaurer la position et la taille de la fenêtre au démarrage</translation>
    </message>
    <message>
        <source>Restore window layout on connection</source>
        <translation>Restaurer la disposition des fenêtres à la connexion</translation>
    </message>
    <message>
        <source>English (default)</source>
        <translation>Anglais (par défaut)</translation>
    </message>
    <message>
        <source>System language (if available)</source>
        <translation>Langue du système (si disponible)</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Français</translation>
    </message>
    <message>
        <source>3D viewer</source>
        <translation>Vue 3D</translation>
    </message>
    <message>
        <source>2D matrix</source>
        <translation>Matrice 2D</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Désactivée</translation>
    </message>
    <message>
        <source>Enable widget docking</source>
        <translation>Autoriser l&apos;ancrage des fenêtres</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>Default viewer for 3D sensors</source>
        <translation>Vue par défaut des capteurs 3D</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Use: &quot;%1 -p PluginName&quot; for the list of available scripting functions</source>
        <translation>Utilisez « %1 -p NomDuPlugin » pour obtenir la liste des fonctions de script disponibles</translation>
    </message>
    <message>
        <source>Then use &quot;%1 -p PluginName -f FunctionName&quot; to call the function</source>
        <translation>Puis utilisez « %1 -p NomDuPlugin -f NomDeLaFonction » pour appeler la fonction</translation>
    </message>
    <message>
        <source>Specify a plugin</source>
        <translation>Indiquez un plugin</translation>
    </message>
    <message>
        <source>Available plugins are:</source>
        <translation>Plugins disponibles :</translation>
    </message>
    <message>
        <source>Error while loading plugin: </source>
        <translation>Erreur au chargement du plugin : </translation>
    </message>
    <message>
        <source>Cannot find plugin </source>
        <translation>Plugin introuvable : </translation>
    </message>
    <message>
        <source>No scripting function available for this plugin</source>
        <translation>Aucune fonction de script disponible pour ce plugin</translation>
    </message>
    <message>
        <source>Invalid function name: </source>
        <translation>Nom de fonction invalide : </translation>
    </message>
    <message>
        <source>This entry point is not a scripting function: </source>
        <translation>Ce point d&apos;entrée n&apos;est pas une fonction de script : </translation>
    </message>
    <message>
        <source>Cannot find the requested function: </source>
        <translation>Fonction demandée introuvable : </translation>
    </message>
    <message>
        <source>Unknown exception</source>
        <translation>Exception inconnue</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Erreur : </translation>
    </message>
    <message>
        <source>The program stopped unexpectedly (signal %1) during its last run.</source>
        <translation>Le programme s&apos;est arrêté de façon inattendue (signal %1) lors de sa dernière exécution.</translation>
    </message>
    <message>
        <source>The program stopped unexpectedly during its last run.</source>
        <translation>Le programme s&apos;est arrêté de façon inattendue lors de sa dernière exécution.</translation>
    </message>
    <message>
        <source>Program Stopped Unexpectedly</source>
        <translation>Arrêt inattendu du programme</translation>
    </message>
    <message>
        <source>A crash report was written in %1 for troubleshooting purposes:
%2
Do you want to keep it? Send it to technical support.</source>
        <translation>Un rapport de plantage a été écrit dans %1 pour aider au diagnostic :
%2
Voulez-vous le conserver ? Envoyez-le au support technique.</translation>
    </message>
</context>
</TS>
